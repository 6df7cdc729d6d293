// lumoxa-bus on the command line: --help says what it does and its exit
// codes; an argument it does not know is refused instead of ignored.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace lumoxa {
namespace {

struct BusRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

BusRun RunBus(const std::string& args) {
  const std::string command =
      std::string("env -u LUMOXA_SIM -u LUMOXA_DRIVER ") + LUMOXA_BUS_PATH + " " + args + " 2>&1";
  BusRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(BusTool, HelpDescribesTheOptionsAndExitCodes) {
  const BusRun run = RunBus("--help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("usage: lumoxa-bus"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Exit codes: 0 success"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("cameras:"), std::string::npos) << "--help must not list the bus";
}

TEST(BusTool, AnUnknownArgumentIsRefused) {
  const BusRun run = RunBus("--frobnicate");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("lumoxa-bus: unknown option: --frobnicate"), std::string::npos)
      << run.output;
}

TEST(BusTool, ListsTheCamerasOfTheSimulatedBus) {
  const BusRun run = RunBus("--sim cameras=2");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("cameras: 2\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace lumoxa
