// The udev rule that opens the cameras' nodes to their users: which
// devices its matches take, by the "units" attribute the kernel shows
// (specifier:version of each unit directory). A pattern's "|" separates
// alternatives and each is a shell glob, as udev reads them.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The ATTR{units} patterns of the rule file, each line's alternatives.
std::vector<std::vector<std::string>> UnitsPatterns() {
  std::ifstream in(LUMOXA_UDEV_RULE);
  std::vector<std::vector<std::string>> rules;
  const std::string key = "ATTR{units}==\"";
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(key);
    if (line.empty() || line[0] == '#' || at == std::string::npos) continue;
    const size_t begin = at + key.size();
    const std::string pattern = line.substr(begin, line.find('"', begin) - begin);
    std::vector<std::string> alternatives;
    for (size_t from = 0;;) {
      const size_t bar = pattern.find('|', from);
      alternatives.push_back(pattern.substr(from, bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    rules.push_back(alternatives);
  }
  return rules;
}

bool RuleMatches(const std::string& units) {
  for (const auto& rule : UnitsPatterns())
    for (const std::string& glob : rule)
      if (fnmatch(glob.c_str(), units.c_str(), 0) == 0) return true;
  return false;
}

TEST(UdevRuleTest, TheRuleTakesIidcCamerasAndNothingElse) {
  ASSERT_FALSE(UnitsPatterns().empty()) << "no units match in " << LUMOXA_UDEV_RULE;
  struct Case {
    const char* units;
    bool matched;
  };
  const Case cases[] = {
      {"0x00a02d:0x000100", true},
      {"0x00a02d:0x000101", true},
      {"0x00a02d:0x000102", true},
      {"0x00b09d:0x000114", true},
      {"0x00b09d:0x800002", true},
      {"0x00b09d:0x000102", true},
      {"0x00609e:0x010483 0x00a02d:0x000102", true},  // a camera unit after another
      {"0x00a02d:0x010001", false},                   // AV/C: a camcorder
      {"0x00609e:0x010483", false},                   // a storage device
      {"0x00a02d:0x000103", false},
      {"0x000000:0x00a02d", false},  // the specifier's digits as a version
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RuleMatches(c.units), c.matched) << '"' << c.units << '"';
}

}  // namespace
