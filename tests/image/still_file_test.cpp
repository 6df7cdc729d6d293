// A still that cannot be written completely never destroys the picture saved
// earlier under the same name, and leaves no stray file in the folder.

#include "image/still_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/bmp_writer.h"
#include "image/jpeg_writer.h"
#include "image/png_writer.h"
#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

using test::ImageBytes;
using test::RandomBytes;
using test::ReadFile;
using test::TempDir;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

using WriteStill = std::function<int32_t(const char* path, const std::vector<uint8_t>& image,
                                         int32_t width, int32_t height)>;

struct StillFormat {
  const char* name;
  const char* fileName;
  WriteStill write;
};

const StillFormat kFormats[] = {
    {"Bmp", "still.bmp",
     [](const char* path, const std::vector<uint8_t>& image, int32_t w, int32_t h) {
       return BmpWriter().Write(path, image.data(), w, h);
     }},
    {"Jpeg", "still.jpg",
     [](const char* path, const std::vector<uint8_t>& image, int32_t w, int32_t h) {
       return JpegWriter().Write(path, image.data(), w, h, 100, 0, 0);
     }},
    {"Png", "still.png",
     [](const char* path, const std::vector<uint8_t>& image, int32_t w, int32_t h) {
       return PngWriter().WriteBgr(path, image.data(), w, h);
     }},
};

void PrintTo(const StillFormat& format, std::ostream* os) { *os << format.name; }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Runs the write in a child process whose files may grow to at most
// limitBytes, as under a full disk; SIGXFSZ is ignored so the write fails
// with EFBIG instead of killing the child. Returns the writer's result.
int32_t WriteUnderFileSizeLimit(const StillFormat& format, const std::string& path,
                                const std::vector<uint8_t>& image, rlim_t limitBytes) {
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limitBytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    _exit(format.write(path.c_str(), image, kWidth, kHeight));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class StillFileTest : public testing::TestWithParam<StillFormat> {};

TEST_P(StillFileTest, AWriteCutShortByTheFileSizeLimitLeavesTheEarlierFileByteForByte) {
  TempDir dir;
  const std::string path = dir.File(GetParam().fileName);
  ASSERT_EQ(
      GetParam().write(path.c_str(), RandomBytes(ImageBytes(kWidth, kHeight), 1), kWidth, kHeight),
      1);
  const std::vector<uint8_t> earlier = ReadFile(path);
  ASSERT_GT(earlier.size(), 8192u);

  for (rlim_t limit : {rlim_t{0}, rlim_t{10}, rlim_t{4096}}) {
    EXPECT_EQ(WriteUnderFileSizeLimit(GetParam(), path, RandomBytes(ImageBytes(kWidth, kHeight), 2),
                                      limit),
              0)
        << "limit " << limit;
    EXPECT_EQ(ReadFile(path), earlier) << "limit " << limit;
    EXPECT_EQ(FolderEntries(dir.File("")), std::vector<std::string>{GetParam().fileName})
        << "limit " << limit;
  }
}

TEST_P(StillFileTest, ASuccessfulWriteReplacesTheFileAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.File(GetParam().fileName);
  ASSERT_EQ(
      GetParam().write(path.c_str(), RandomBytes(ImageBytes(kWidth, kHeight), 1), kWidth, kHeight),
      1);
  const std::vector<uint8_t> first = ReadFile(path);
  ASSERT_EQ(GetParam().write(path.c_str(), RandomBytes(ImageBytes(8, 8), 3), 8, 8), 1);
  const std::vector<uint8_t> second = ReadFile(path);
  EXPECT_NE(second, first);
  EXPECT_LT(second.size(), first.size());
  EXPECT_EQ(FolderEntries(dir.File("")), std::vector<std::string>{GetParam().fileName});
}

INSTANTIATE_TEST_SUITE_P(Formats, StillFileTest, testing::ValuesIn(kFormats),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A compression the library gives up on part way (wider than libjpeg takes)
// is discarded in the same way.
TEST(StillFile, AFailedCompressionLeavesTheEarlierJpegByteForByte) {
  TempDir dir;
  const std::string path = dir.File("wide.jpg");
  ASSERT_EQ(
      JpegWriter().Write(path.c_str(), RandomBytes(ImageBytes(16, 16), 4).data(), 16, 16, 90, 0, 0),
      1);
  const std::vector<uint8_t> earlier = ReadFile(path);
  const int32_t tooWide = 65501;
  const std::vector<uint8_t> image(ImageBytes(tooWide, 1), 0x80);
  JpegWriter writer;
  EXPECT_EQ(writer.Write(path.c_str(), image.data(), tooWide, 1, 100, 0, 0), 0);
  EXPECT_EQ(writer.LastError(), JpegErr::kLibrary);
  EXPECT_EQ(ReadFile(path), earlier);
  EXPECT_EQ(FolderEntries(dir.File("")), std::vector<std::string>{"wide.jpg"});
}

// Like any file the program creates: read-write for whom the umask allows,
// not the owner-only mode of a temporary file.
TEST(StillFile, ANewStillGetsTheModeOfAnOrdinaryFile) {
  TempDir dir;
  const std::string path = dir.File("mode.bmp");
  const mode_t mask = umask(022);
  const std::vector<uint8_t> image(ImageBytes(2, 2), 0);
  const int32_t written = BmpWriter().Write(path.c_str(), image.data(), 2, 2);
  umask(mask);
  ASSERT_EQ(written, 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A link to the still stays a link; the file it leads to gets the picture.
TEST(StillFile, AStillSavedThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  TempDir dir;
  const std::string real = dir.File("real.bmp");
  const std::string link = dir.File("link.bmp");
  const std::vector<uint8_t> image(ImageBytes(2, 2), 7);
  ASSERT_EQ(BmpWriter().Write(real.c_str(), image.data(), 2, 2), 1);
  std::filesystem::create_symlink(real, link);
  ASSERT_EQ(BmpWriter().Write(link.c_str(), image.data(), 4, 1), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::file_size(real), 54u + 12u);
}

// Devices and pipes are written in place: /dev/full gives the failed write,
// and is still the device afterwards.
TEST(StillFile, ADeviceTargetIsWrittenInPlaceAndNeverReplaced) {
  StillFile file;
  ASSERT_TRUE(file.Open("/dev/full"));
  std::fputs("x", file.Stream());
  EXPECT_FALSE(file.Commit());
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(StillFile().Open("/"));
}

}  // namespace
}  // namespace lumoxa
