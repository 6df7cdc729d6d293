// Values that come from the device or the driver are outside input: ROM
// blocks, the command base, Format_7 geometry and byte counts, frame
// completions. Each bad kind ends in a clean failure or a correct picture,
// never in an access outside a buffer (these tests run under ASan in CI).

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "camera/video_mode_table.h"
#include "driver/sim/camera_config.h"
#include "image/color_converter.h"
#include "platform/byte_order.h"
#include "protocol/request_codes.h"
#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"
#include "tests/robustness/robustness_fixture.h"

namespace lumoxa::robust {
namespace {

constexpr StoredMode kFixed320{1, 4, 2, 320, 240};       // 320 x 240 YUV 4:2:2, 30 fps
constexpr StoredMode kFormat7Rgb16{24, 4, 6, 320, 240};  // Format_7 mode 0
constexpr uint32_t kFixed320Bytes = 320 * 240 * 2;

// A readable test name from a case's description: its letters and digits,
// each word capitalised.
std::string CaseName(const char* text) {
  std::string name;
  bool upper = true;
  for (const char* c = text; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

// A Lumoxa camera whose answers the test bends: chosen Format_7 (or other)
// registers read as fixed values, or as a sequence of values one read after
// the other; its isochronous frames may be sent larger or smaller than the
// mode's.
class TamperedCamera : public sim::SimNode {
 public:
  explicit TamperedCamera(sim::CameraConfig config = {})
      : m_camera(std::make_shared<sim::SimCamera>(std::move(config))) {}

  // Reads of the quadlet at this bus address answer the values in turn (the
  // last one stays).
  void Answer(uint64_t address, std::vector<uint32_t> values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[address] = std::move(values);
  }
  void AnswerFormat7(int mode, uint32_t offset, std::vector<uint32_t> values) {
    Answer(m_camera->Format7Address(mode, offset), std::move(values));
  }
  // Frames are sent with numerator / denominator of the mode's bytes.
  void ScaleFrames(uint32_t numerator, uint32_t denominator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scaleNum = numerator;
    m_scaleDen = denominator;
  }

  std::vector<uint8_t> UnitDirectory() const override { return m_camera->UnitDirectory(); }
  std::vector<uint8_t> UnitDependentDirectory() const override {
    return m_camera->UnitDependentDirectory();
  }
  bool ReadBlock(uint64_t address, uint8_t* out, uint32_t length) override {
    if (!m_camera->ReadBlock(address, out, length)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [at, values] : m_answers) {
      if (at < address || at + 4 > address + length || values.empty()) continue;
      StoreBe32(out, static_cast<size_t>(at - address), values.front());
      if (values.size() > 1) values.erase(values.begin());
    }
    return true;
  }
  bool WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) override {
    return m_camera->WriteBlock(address, data, length);
  }
  sim::IsoTalk CurrentTalk() const override {
    sim::IsoTalk talk = m_camera->CurrentTalk();
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t bytes = uint64_t{talk.frameBytes} * m_scaleNum / m_scaleDen;
    talk.frameBytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, 64u << 20));
    if (talk.bytesPerPacket != 0) {
      talk.packetsPerFrame = (talk.frameBytes + talk.bytesPerPacket - 1) / talk.bytesPerPacket;
    }
    return talk;
  }
  void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) override {
    const uint32_t own = m_camera->CurrentTalk().frameBytes;
    std::vector<uint8_t> picture(own);
    m_camera->RenderFrame(frame, picture.data(), own);
    std::fill(out, out + length, uint8_t{0xA5});
    std::copy_n(picture.begin(), std::min(own, length), out);
  }

  sim::SimCamera& Camera() { return *m_camera; }

 private:
  std::shared_ptr<sim::SimCamera> m_camera;
  mutable std::mutex m_mutex;
  std::map<uint64_t, std::vector<uint32_t>> m_answers;
  uint32_t m_scaleNum = 1;
  uint32_t m_scaleDen = 1;
};

class BadDeviceInputTest : public RobustnessTest {
 protected:
  // The picture as the view builds it: a raw frame of the ring's slot size,
  // converted into a BGR image of the mode's size.
  void ExpectAPicture(const StoredMode& mode) {
    const CDcamTransferThread* thread =
        DcamStreams::Find(static_cast<CFirewireComm&>(*m_camera).ThreadList(), 0);
    ASSERT_NE(thread, nullptr);
    const int32_t slotBytes = thread->Ring().FrameBytes();
    ASSERT_GE(static_cast<uint64_t>(slotBytes),
              VideoModeTable::ConversionSourceBytes(static_cast<int32_t>(mode.colorCode),
                                                    static_cast<uint32_t>(mode.width),
                                                    static_cast<uint32_t>(mode.height)));
    ASSERT_GE(WaitForAFrame(), 0);
    std::vector<uint8_t> raw(static_cast<size_t>(slotBytes));
    ASSERT_GE(m_camera->ReadFrame(kCamera, raw.data(), -1), 0);
    const auto width = static_cast<int32_t>(mode.width);
    const auto height = static_cast<int32_t>(mode.height);
    std::vector<uint8_t> image(static_cast<size_t>(ColorConverter::BgrStride(width)) *
                               static_cast<size_t>(height));
    m_camera->ConvertToBgr(static_cast<int32_t>(mode.colorCode), image.data(), raw.data(), width,
                           height);
  }

  void ExpectNothingLeft() {
    EXPECT_TRUE(m_camera->TransferThreads().empty());
    EXPECT_TRUE(m_bus->Holdings().Empty());
  }
};

struct CameraVariant {
  const char* name;
  std::vector<std::pair<const char*, const char*>> options;
  StoredMode mode;
  ConnectResult expected;
};

std::vector<CameraVariant> CameraVariants() {
  return {
      {"empty ROM", {{"rom", "empty"}}, kFixed320, ConnectResult::kNoCamera},
      {"ROM without a unit version", {{"rom", "short"}}, kFixed320, ConnectResult::kNoCamera},
      {"oversized ROM", {{"rom", "oversized"}}, kFixed320, ConnectResult::kConnected},
      {"command base where nothing answers",
       {{"bogus_base", "1"}},
       kFixed320,
       ConnectResult::kModeFailed},
      {"TOTAL_BYTES_LO_INQ too small",
       {{"short_total_bytes", "1"}},
       kFormat7Rgb16,
       ConnectResult::kModeFailed},
      {"TOTAL_BYTES_LO_INQ too small, fixed mode",
       {{"short_total_bytes", "1"}},
       kFixed320,
       ConnectResult::kConnected},
      {"UNIT_SIZE_INQ of 0", {{"zero_unit", "1"}}, kFormat7Rgb16, ConnectResult::kModeFailed},
      {"PACKET_PARA_INQ unit of 0",
       {{"zero_packet_unit", "1"}},
       kFormat7Rgb16,
       ConnectResult::kConnected},
      {"CUR_V_MODE unreadable", {{"fail_read", "0x604"}}, kFixed320, ConnectResult::kModeFailed},
      {"V_CSR_INQ_7_0 unreadable",
       {{"fail_read", "0x2E0"}},
       kFormat7Rgb16,
       ConnectResult::kModeFailed},
      {"ISO_CHANNEL unwritable",
       {{"fail_write", "0x60C"}},
       kFixed320,
       ConnectResult::kConnectFailed},
      {"no Format_7", {{"format7", "0"}}, kFormat7Rgb16, ConnectResult::kModeFailed},
  };
}

class CameraVariantTest : public BadDeviceInputTest,
                          public ::testing::WithParamInterface<CameraVariant> {};

TEST_P(CameraVariantTest, FailsCleanlyOrGivesACorrectPicture) {
  const CameraVariant& v = GetParam();
  sim::CameraConfig config;
  for (const auto& [key, value] : v.options)
    ASSERT_TRUE(sim::ApplyCameraOption(config, key, value));
  PlugCamera(config);
  C1394Dcam& camera = Attach();
  std::string reason;
  EXPECT_EQ(ViewerConnect(camera, v.mode, 0, 0, &reason), v.expected) << reason;
  if (v.expected == ConnectResult::kConnected) ExpectAPicture(v.mode);
  ViewerRelease(camera);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Variants, CameraVariantTest, ::testing::ValuesIn(CameraVariants()),
                         [](const ::testing::TestParamInfo<CameraVariant>& paramInfo) {
                           return CaseName(paramInfo.param.name);
                         });

// Block offsets the camera reports are quadlet offsets, times 4 in 64 bits.
// 0x403C0000 x 4 is 0x1_00F0_0000: past the register space, and in 32 bits
// the camera's own command base (0xF00000), so a Format_7 or vendor register
// written there would land on INITIALIZE and its neighbours. Such addresses,
// and command offsets that reach past the space or wrap below the base, are
// refused before anything is sent.
TEST_F(BadDeviceInputTest, AddressesOutsideTheRegisterSpaceAreRefusedWithoutATransaction) {
  constexpr uint64_t kCommandRegisters = 0xFFFFF0F00000ull;  // command base 0xF00000
  constexpr uint32_t kWrappingBlock = 0x403C0000;
  auto node = std::make_shared<TamperedCamera>();
  node->Answer(kCommandRegisters + 0x2E0, {kWrappingBlock});  // V_CSR_INQ_7_0
  node->Answer(kCommandRegisters + 0x480, {kWrappingBlock});  // ADV_FEATURE_INQ
  m_bus->Plug(node);
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.CameraCommandBase(kCamera), 0xF00000u);
  const auto writes = [&] { return m_bus->Log().CountOf(BUSREQ_ASYNC_WRITE); };
  const auto reads = [&] { return m_bus->Log().CountOf(BUSREQ_ASYNC_READ); };

  size_t before = writes();
  EXPECT_EQ(camera.WriteFormat7Register(kCamera, 0, 0x000, 0x80000000, 0), 0);
  EXPECT_EQ(camera.WriteAdvancedRegister(kCamera, 0x000, 0x80000000), 0);
  EXPECT_EQ(camera.WriteRegister(kCamera, 0xFFFFFFFC, 1), 0) << "below the base in 32 bits";
  EXPECT_EQ(camera.WriteRegister(kCamera, 0x10000000 - 0xF00000, 1), 0) << "past the space";
  EXPECT_EQ(writes(), before);
  uint32_t value = 0;
  before = reads();
  EXPECT_EQ(camera.ReadRegister(kCamera, 0x10000000 - 0xF00000, &value), 0);
  EXPECT_EQ(reads(), before);
  // The last quadlet of the space is addressed (whatever the camera answers).
  camera.ReadRegister(kCamera, 0x10000000 - 0xF00000 - 4, &value);
  EXPECT_EQ(reads(), before + 1);
  // Nothing reached the camera's command registers.
  uint32_t initialize = 0;
  ASSERT_EQ(camera.ReadRegister(kCamera, 0x000, &initialize), 1);
  EXPECT_EQ(initialize & 0x80000000u, 0u);
}

// Answers the camera model never gives, for Format_7 mode 0 at 320 x 240 RGB 16.
struct Format7Answer {
  const char* name;
  uint32_t offset;
  std::vector<uint32_t> values;
  ConnectResult expected;
};

std::vector<Format7Answer> Format7Answers() {
  constexpr uint32_t kMaxImageSize = 0x00, kUnitSize = 0x04, kImageSize = 0x0C,
                     kColorCodingId = 0x10, kTotalBytes = 0x3C, kPacketPara = 0x40,
                     kBytePerPacket = 0x44, kPacketsPerFrame = 0x48;
  const uint32_t frame = 320 * 240 * 6;
  return {
      {"maximum size 0 x 0", kMaxImageSize, {0}, ConnectResult::kModeFailed},
      {"maximum size 65535 x 65535", kMaxImageSize, {0xFFFFFFFF}, ConnectResult::kConnected},
      {"unit 65535 x 65535", kUnitSize, {0xFFFFFFFF}, ConnectResult::kModeFailed},
      {"image size read back as 65535 x 65535",
       kImageSize,
       {0xFFFFFFFF},
       ConnectResult::kModeFailed},
      {"image size read back as 0 x 0", kImageSize, {0}, ConnectResult::kModeFailed},
      {"colour coding read back as 255", kColorCodingId, {0xFF000000}, ConnectResult::kModeFailed},
      {"total bytes 0xFFFFFFFF", kTotalBytes, {0xFFFFFFFF}, ConnectResult::kModeFailed},
      {"total bytes 1", kTotalBytes, {1}, ConnectResult::kModeFailed},
      {"total bytes shrink after the check",
       kTotalBytes,
       {frame, frame, frame, 16},
       ConnectResult::kConnectFailed},
      {"largest packet 65535", kPacketPara, {0x0004FFFF}, ConnectResult::kModeFailed},
      {"largest packet 0", kPacketPara, {0x00040000}, ConnectResult::kModeFailed},
      {"bytes per packet in use 0", kBytePerPacket, {0, 0}, ConnectResult::kModeFailed},
      {"packets per frame 0xFFFFFFFF",
       kPacketsPerFrame,
       {0xFFFFFFFF},
       ConnectResult::kConnectFailed},
      {"packets per frame 1", kPacketsPerFrame, {1}, ConnectResult::kConnectFailed},
  };
}

class AbsurdFormat7AnswerTest : public BadDeviceInputTest,
                                public ::testing::WithParamInterface<Format7Answer> {};

TEST_P(AbsurdFormat7AnswerTest, IsRefusedBeforeAnyBufferIsSized) {
  const Format7Answer& a = GetParam();
  auto node = std::make_shared<TamperedCamera>();
  node->AnswerFormat7(0, a.offset, a.values);
  m_bus->Plug(node);
  C1394Dcam& camera = Attach();
  std::string reason;
  EXPECT_EQ(ViewerConnect(camera, kFormat7Rgb16, 0, 0, &reason), a.expected) << reason;
  if (a.expected == ConnectResult::kConnected) ExpectAPicture(kFormat7Rgb16);
  ViewerRelease(camera);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Answers, AbsurdFormat7AnswerTest, ::testing::ValuesIn(Format7Answers()),
                         [](const ::testing::TestParamInfo<Format7Answer>& paramInfo) {
                           return CaseName(paramInfo.param.name);
                         });

// A frame sent num/den times the mode's size.
struct FrameScale {
  const char* name;
  uint32_t num;
  uint32_t den;
};

class FrameScaleTest : public BadDeviceInputTest,
                       public ::testing::WithParamInterface<FrameScale> {};

TEST_P(FrameScaleTest, FramesLargerOrSmallerThanTheModeKeepTheRingWithinItsSlots) {
  const uint32_t num = GetParam().num;
  const uint32_t den = GetParam().den;
  auto node = std::make_shared<TamperedCamera>();
  node->ScaleFrames(num, den);
  m_bus->Plug(node);
  C1394Dcam& camera = Attach();
  ASSERT_EQ(ViewerConnect(camera, kFixed320), ConnectResult::kConnected);
  ExpectAPicture(kFixed320);
  const CDcamTransferThread* thread =
      DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  ASSERT_NE(thread, nullptr);
  const int32_t slot = thread->Ring().NewestIndex();
  ASSERT_GE(slot, 0);
  const uint8_t* bytes = thread->Ring().SlotForTest(slot);
  const uint32_t sent = static_cast<uint32_t>(uint64_t{kFixed320Bytes} * num / den);
  // What did not arrive is zero, never an older frame's bytes.
  const uint32_t arrived = std::min(sent, kFixed320Bytes);
  EXPECT_TRUE(
      std::all_of(bytes + arrived, bytes + kFixed320Bytes, [](uint8_t b) { return b == 0; }));
  if (arrived > 0) {
    EXPECT_NE(bytes[arrived - 1], 0);
  }
  ViewerRelease(camera);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Scales, FrameScaleTest,
                         ::testing::Values(FrameScale{"four times a frame", 4, 1},
                                           FrameScale{"a third of a frame", 1, 3},
                                           FrameScale{"one pixel of a frame", 1, 320 * 240}),
                         [](const ::testing::TestParamInfo<FrameScale>& paramInfo) {
                           return CaseName(paramInfo.param.name);
                         });

// Bad completions of a frame read, the first one after transmission starts.
struct FrameCase {
  const char* name;
  sim::FrameFault fault;
  bool streamGoes;  // later frames still arrive
};

std::vector<FrameCase> FrameCases() {
  return {
      {"negative status", sim::FrameFault::kNegativeStatus, true},
      {"zero bytes", sim::FrameFault::kZeroBytes, true},
      {"half the bytes", sim::FrameFault::kShort, true},
      {"more bytes than the slot", sim::FrameFault::kOversized, true},
      {"failed read", sim::FrameFault::kError, false},
  };
}

class BadFrameCompletionTest : public BadDeviceInputTest,
                               public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BadFrameCompletionTest, StoresNothingOrOnlyWhatArrived) {
  const FrameCase& c = GetParam();
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(ViewerConnect(camera, kFixed320, 0, 0, nullptr,
                          [&] { m_bus->FailNextFrameReads(c.fault, 1); }),
            ConnectResult::kConnected);
  const CDcamTransferThread* thread =
      DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  ASSERT_NE(thread, nullptr);
  if (c.streamGoes) {
    ASSERT_TRUE(
        MessageWindows::PumpUntil([&] { return thread->Ring().ReceivedCount() >= 2; }, kSettleMs));
    ExpectAPicture(kFixed320);
    const uint8_t* first = thread->Ring().SlotForTest(0);
    const bool tailZero = std::all_of(first + kFixed320Bytes / 2, first + kFixed320Bytes,
                                      [](uint8_t b) { return b == 0; });
    // A short read's slot ends in zeros; any whole frame has picture there.
    EXPECT_EQ(tailZero, c.fault == sim::FrameFault::kShort);
    EXPECT_NE(first[0] | first[1], 0);
  } else {
    // The display wakes at once and finds no data; no frame follows.
    EXPECT_TRUE(MessageWindows::PumpUntil([&] { return thread->State() == TransferState::kFailed; },
                                          kSettleMs));
    EXPECT_EQ(camera.WaitFrame(kCamera, 0), -1);
    std::vector<uint8_t> raw(kFixed320Bytes);
    EXPECT_EQ(camera.ReadFrame(kCamera, raw.data(), -1), -1);
    EXPECT_EQ(thread->Ring().ReceivedCount(), 0);
  }
  ViewerRelease(camera);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Completions, BadFrameCompletionTest, ::testing::ValuesIn(FrameCases()),
                         [](const ::testing::TestParamInfo<FrameCase>& paramInfo) {
                           return CaseName(paramInfo.param.name);
                         });

// A bus reset that renumbers the nodes moves the camera; every register
// access asks the driver for the node number again.
TEST_F(BadDeviceInputTest, ACameraRenumberedByABusResetIsStillAddressedCorrectly) {
  InstallDriverBackend(nullptr);
  sim::SimBusConfig config;
  config.renumberOnReset = true;
  m_bus = sim::SimBus::Create(config);
  InstallDriverBackend(m_bus);
  const int first = m_bus->Plug(std::make_shared<sim::SimCamera>());
  m_bus->Plug(std::make_shared<sim::SimCamera>());
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 2u);
  ASSERT_TRUE(m_bus->Unplug(first));
  // The watcher, restarted by the removal, waits at the driver before the reset.
  ASSERT_TRUE(
      MessageWindows::PumpUntil([&] { return m_bus->PendingRequestCount() >= 1; }, kSettleMs));
  m_bus->BusReset();
  EXPECT_TRUE(MessageWindows::PumpUntil([&] { return m_client->BusResets() > 0; }, kSettleMs));
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  ASSERT_EQ(m_bus->NodeNumber(1), 0);
  ASSERT_EQ(ViewerConnect(camera, kFixed320), ConnectResult::kConnected);
  ExpectAPicture(kFixed320);
  ViewerRelease(camera);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace lumoxa::robust
