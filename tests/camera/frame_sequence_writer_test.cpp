// The sequence writer: every frame handed over reaches the file of its
// number, a full queue or an ended writer counts the frame as skipped, a stop
// drops what is queued, failures name their file, and the counters can be
// read from another thread while it writes.

#include "camera/frame_sequence_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/frame_pattern.h"

namespace lumoxa {
namespace {

constexpr int32_t kMono8 = 0;
constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 8;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight;
// 14 bytes of file header plus 40 of info header; the first pixel's three colour bytes follow
// directly.
constexpr size_t kBmpPixels = 54;  // file and info headers

// Gives each test a directory of its own and a camera object that is attached to no bus. The
// writers are locals of the test bodies, so they are destroyed before TearDown removes the
// directory and before m_camera goes.
class FrameSequenceWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "seqwriter-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string holds the real directory name
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_camera.BuildColorTables(0, 10);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  FrameFormat Format() const { return FrameFormat{kMono8, kWidth, kHeight, kFrameBytes}; }
  std::string Pattern() const { return (m_dir / "f-%03d.bmp").string(); }
  // A Mono8 frame whose every pixel is `grey`.
  static std::vector<uint8_t> Frame(uint8_t grey) {
    return std::vector<uint8_t>(kFrameBytes, grey);
  }
  std::string File(uint64_t number) const { return FramePattern::Expand(Pattern(), number); }
  // A file that cannot be opened reads as an empty string, so callers check the size before they
  // index into it.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t FileCount() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      n += entry.is_regular_file();
    return n;
  }

  std::filesystem::path m_dir;
  C1394Dcam m_camera;
};

// The numbers 10, 20 to 50 leave gaps, so a writer that counted frames itself instead of using the
// number passed to Submit would produce wrong names. Each frame has its own grey, from 40 to 200,
// which ties the content of a file to its number.
TEST_F(FrameSequenceWriterTest, EachFrameReachesTheFileOfItsNumber) {
  FrameSequenceWriter writer(m_camera, Format(), JpegSettings{}, Pattern());
  for (uint64_t k = 1; k <= 5; ++k) {
    // Acquire and Submit as a receiver that reads into the buffer does.
    uint8_t* buffer = writer.Acquire();
    ASSERT_NE(buffer, nullptr);
    const std::vector<uint8_t> frame = Frame(static_cast<uint8_t>(40 * k));
    std::copy(frame.begin(), frame.end(), buffer);
    writer.Submit(k * 10);
  }
  // Finish waits for the queued frames to be written; before it returns the counters and the
  // directory could still change.
  writer.Finish();
  EXPECT_EQ(writer.Written(), 5u);
  EXPECT_EQ(writer.Skipped(), 0u);
  EXPECT_EQ(writer.Failed(), 0u);
  EXPECT_EQ(writer.FirstError(), "");
  for (uint64_t k = 1; k <= 5; ++k) {
    const std::string bmp = Read(File(k * 10));
    // Bytes 54, 55 and 56 are read below, so the file needs at least 57.
    ASSERT_GT(bmp.size(), kBmpPixels + 2) << k;
    for (size_t c = 0; c < 3; ++c) {
      // The cast matters where char is signed: a grey of 200 would otherwise compare as -56.
      EXPECT_EQ(static_cast<uint8_t>(bmp[kBmpPixels + c]), 40 * k) << "frame " << k;
    }
  }
  EXPECT_EQ(FileCount(), 5u);
}

// The queue holds only 2 frames and 60 are offered without a pause, so some may be skipped. How
// many depends on timing; the test therefore checks sums that hold for any split between written
// and skipped.
TEST_F(FrameSequenceWriterTest, CountersCanBeReadFromAnotherThreadWhileItWrites) {
  constexpr uint64_t kFrames = 60;
  FrameSequenceWriter writer(m_camera, Format(), JpegSettings{}, Pattern(), 2);
  std::atomic<bool> done{false};
  uint64_t lastSeen = 0;
  bool neverFell = true;
  std::thread watcher([&] {
    while (!done.load()) {
      // The two counters are read one after the other, not as one snapshot. The sum still cannot
      // fall as long as neither counter does.
      const uint64_t seen = writer.Written() + writer.Skipped();
      neverFell = neverFell && seen >= lastSeen;
      lastSeen = seen;
      std::this_thread::yield();
    }
  });
  const std::vector<uint8_t> frame = Frame(7);
  uint64_t offered = 0;
  for (uint64_t k = 1; k <= kFrames; ++k) offered += writer.Offer(frame.data(), k) ? 1 : 0;
  writer.Finish();
  // Set only after Finish, so that the watcher reads during the whole run. The join that follows
  // is what makes the plain variable neverFell readable here.
  done.store(true);
  watcher.join();
  EXPECT_TRUE(neverFell);
  EXPECT_EQ(writer.Written(), offered);
  EXPECT_EQ(writer.Written() + writer.Skipped(), kFrames);
  EXPECT_EQ(FileCount(), writer.Written());
}

// Eight frames go into a queue of eight, so none is turned away for lack of room. Stop may come
// after any number of them was written; whatever was not written must show up as skipped, which
// keeps the sum at 8.
TEST_F(FrameSequenceWriterTest, StopDropsWhatIsQueuedAndAnEndedWriterSkipsEveryFrame) {
  FrameSequenceWriter writer(m_camera, Format(), JpegSettings{}, Pattern(), 8);
  const std::vector<uint8_t> frame = Frame(9);
  for (uint64_t k = 1; k <= 8; ++k) writer.Offer(frame.data(), k);
  writer.Stop();
  EXPECT_EQ(writer.Written() + writer.Skipped(), 8u);
  EXPECT_EQ(FileCount(), writer.Written());

  // Offer, Acquire and Skip on the ended writer each count one frame, hence the + 3 below.
  const uint64_t skipped = writer.Skipped();
  EXPECT_FALSE(writer.Offer(frame.data(), 9));
  EXPECT_EQ(writer.Acquire(), nullptr);
  writer.Skip();
  EXPECT_EQ(writer.Skipped(), skipped + 3);
  writer.Finish();  // a second end changes nothing
  EXPECT_EQ(FileCount(), writer.Written());
}

// The parent directory does not exist, so opening either file fails. Offer still returns true,
// because it only queues the frame; the failure shows up in the counters after Finish. The message
// keeps naming frame 1 although frame 2 failed as well.
TEST_F(FrameSequenceWriterTest, AFailedFileIsCountedAndTheFirstNamedWithItsReason) {
  const std::string pattern = (m_dir / "missing" / "f-%d.bmp").string();
  FrameSequenceWriter writer(m_camera, Format(), JpegSettings{}, pattern);
  const std::vector<uint8_t> frame = Frame(1);
  ASSERT_TRUE(writer.Offer(frame.data(), 1));
  ASSERT_TRUE(writer.Offer(frame.data(), 2));
  writer.Finish();
  EXPECT_EQ(writer.Written(), 0u);
  EXPECT_EQ(writer.Failed(), 2u);
  EXPECT_EQ(writer.FirstError(),
            (m_dir / "missing" / "f-1.bmp").string() + ": No such file or directory");
  EXPECT_EQ(FileCount(), 0u);
}

// The table marks the limits: a width of 19 is accepted and 20 refused, exactly one number field
// is needed, and the file extension must be a known one. %3d pads with zeros just as %03d would,
// so 42 becomes 042. A reason must be given for a refused pattern and none for a good one.
TEST(FramePattern, JudgesPatternsOnceAndExpandsWithoutPrintf) {
  struct Case {
    const char* pattern;
    bool good;
    const char* frame42;  // the expansion of a good pattern
  };
  const Case cases[] = {
      {"f-%d.bmp", true, "f-42.bmp"},
      {"dir/f-%06d.PNG", true, "dir/f-000042.PNG"},
      {"100%%-%3d.jpeg", true, "100%-042.jpeg"},
      {"f-%019d.jpg", true, "f-0000000000000000042.jpg"},
      {"f-%020d.jpg", false, ""},
      {"f.bmp", false, ""},
      {"f-%d-%d.bmp", false, ""},
      {"f-%s.bmp", false, ""},
      {"f-%n.bmp", false, ""},
      {"f-%d.tiff", false, ""},
      {"f-%d", false, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(FramePattern::Check(c.pattern, &why), c.good) << c.pattern;
    EXPECT_EQ(why.empty(), c.good) << c.pattern << ": " << why;
    if (c.good) {
      EXPECT_EQ(FramePattern::Expand(c.pattern, 42), c.frame42) << c.pattern;
    }
  }
  // Starts as kBmp, a value neither call below should yield, so a TypeOf that returned true
  // without setting the type would be noticed.
  StillType type = StillType::kBmp;
  ASSERT_TRUE(FramePattern::TypeOf("a.JPG", &type));
  EXPECT_EQ(type, StillType::kJpeg);
  ASSERT_TRUE(FramePattern::TypeOf("a.png", &type));
  EXPECT_EQ(type, StillType::kPng);
  EXPECT_FALSE(FramePattern::TypeOf("a.gif", &type));
}

}  // namespace
}  // namespace lumoxa
