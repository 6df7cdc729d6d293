// The camera's stream through the kernel-shaped path: the viewer's Connect,
// frames with the camera's counter and colour bars in every offered mode,
// with and without sy synchronisation, and the Release that leaves nothing
// behind at the kernel.

#include <cstring>
#include <functional>
#include <vector>

#include "camera/camera_connection.h"
#include "camera/stored_mode_check.h"
#include "camera/video_setting_choice.h"
#include "driver/sim/test_scene.h"
#include "image/color_converter.h"
#include "platform/byte_order.h"
#include "platform/device_handle.h"
#include "platform/error_codes.h"
#include "platform/event.h"
#include "protocol/iidc_modes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/driver_request.h"
#include "tests/driver_linux/linux_fixture.h"

namespace lumoxa::linux_fw {
namespace {

constexpr uint32_t kSyncSy = 0x02;
constexpr uint32_t kPacketMode = 0x10;
constexpr uint32_t kBarRegister = 0xDC;  // vendor register: colour bars on
constexpr uint32_t kBarsOn = 0x82000000u;

struct ModeCase {
  const char* size;
  const char* color;
  const char* rate;
  uint32_t flags;
};

std::string ModeName(const testing::TestParamInfo<ModeCase>& info) {
  std::string name = std::string(info.param.size) + "_" + info.param.color + "_" + info.param.rate;
  name += (info.param.flags & kSyncSy) != 0 ? "_SyncSy" : "_NoSync";
  name += (info.param.flags & kPacketMode) != 0 ? "_PacketMode" : "_StreamMode";
  for (char& c : name)
    if (c == '.') c = 'p';
  return name;
}

class StreamTest : public LinuxBusTest {
 protected:
  // The viewer's Connect of the dialog's choice, then its Start.
  bool Connect(C1394Dcam& camera, const VideoSettingResult& choice, uint32_t flags) {
    StoredMode mode{choice.videoModeCode, choice.frameRateCode, choice.colorCode, choice.width,
                    choice.height};
    ConnectSettings settings;
    settings.syncSy = (flags & kSyncSy) != 0 ? 1 : 0;
    settings.streamMode = (flags & kPacketMode) != 0 ? 1 : 0;
    ConnectOutcome outcome;
    const ConnectResult result =
        CameraConnection::Connect(camera, kCamera, mode, settings, &outcome);
    EXPECT_EQ(result, ConnectResult::kConnected) << outcome.reason;
    if (result != ConnectResult::kConnected) return false;
    return camera.StartTransmission(kCamera) == 1;
  }

  // A frame newer than the one with counter `after` (bounded wait); -1 if none.
  int64_t NextCounter(C1394Dcam& camera, int32_t colorCode, std::vector<uint8_t>& frame,
                      int64_t after) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (camera.WaitFrame(kCamera, 100) < 0) continue;
      if (camera.ReadFrame(kCamera, frame.data(), -1) < 0) continue;
      const int64_t counter =
          sim::TestScene::ReadFrameCounter(colorCode, frame.data(), frame.size());
      if (counter > after) return counter;
    }
    return -1;
  }

  // Waits (bounded) for a frame whose first pixel has the first bar's colour.
  bool WaitForBars(C1394Dcam& camera, const VideoSettingResult& choice,
                   std::vector<uint8_t>& frame) {
    std::vector<uint8_t> image(ColorConverter::BgrStride(choice.width) * choice.height);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (camera.WaitFrame(kCamera, 100) < 0) continue;
      if (camera.ReadFrame(kCamera, frame.data(), -1) < 0) continue;
      camera.ConvertToBgr(choice.colorCode, image.data(), frame.data(), choice.width,
                          choice.height);
      const uint8_t* row =
          image.data() + ColorConverter::BgrStride(choice.width) * (choice.height / 2);
      if (row[0] > 250 && row[1] > 250 && row[2] > 250 &&
          sim::TestScene::ReadFrameCounter(choice.colorCode, frame.data(), frame.size()) < 0)
        return true;
    }
    return false;
  }

  // The colour bars of the frame, half way down, within a tolerance.
  void ExpectBars(C1394Dcam& camera, const VideoSettingResult& choice,
                  const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> image(ColorConverter::BgrStride(choice.width) * choice.height);
    camera.ConvertToBgr(choice.colorCode, image.data(), frame.data(), choice.width, choice.height);
    const uint8_t* row =
        image.data() + ColorConverter::BgrStride(choice.width) * (choice.height / 2);
    const int barWidth = choice.width / 8;
    for (int bar = 0; bar < 8; ++bar) {
      const uint8_t* pixel = row + 3 * (bar * barWidth + barWidth / 2);
      const uint8_t* rgb = sim::TestScene::kBarColours[bar];
      EXPECT_NEAR(pixel[2], rgb[0], 3) << "bar " << bar << " red";
      EXPECT_NEAR(pixel[1], rgb[1], 3) << "bar " << bar << " green";
      EXPECT_NEAR(pixel[0], rgb[2], 3) << "bar " << bar << " blue";
    }
  }
};

class EveryOfferedModeTest : public StreamTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(EveryOfferedModeTest, FramesArriveWholeWithTheCamerasCounterThenItsBars) {
  const ModeCase& c = GetParam();
  const VideoSettingResult choice = VideoSettingChoice::Choose(c.size, c.color, c.rate);
  ASSERT_TRUE(choice.offered) << choice.reason;
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_TRUE(Connect(camera, choice, c.flags));

  std::vector<uint8_t> frame(camera.GetBytesPerFrame(kCamera));
  const int64_t first = NextCounter(camera, choice.colorCode, frame, -1);
  ASSERT_GE(first, 0) << "no frame arrived";
  const int64_t second = NextCounter(camera, choice.colorCode, frame, first);
  EXPECT_GT(second, first) << "the frame counter did not advance";

  // The bars replace the scene (and its counter) while the stream runs.
  ASSERT_EQ(camera.WriteAdvancedRegister(kCamera, kBarRegister, kBarsOn), 1);
  EXPECT_TRUE(WaitForBars(camera, choice, frame)) << "no frame with the colour bars arrived";
  ExpectBars(camera, choice, frame);

  CameraConnection::Release(camera, kCamera);
  EXPECT_TRUE(camera.TransferThreads().empty());
}

// Under ThreadSanitizer a few of the modes stand for all: each case costs a
// run of the whole stream, many times slower there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

std::vector<ModeCase> OfferedModes() {
  const ModeCase modes[] = {
      {"640x480", "yuv422", "30", 0}, {"640x480", "rgb", "15", 0},
      {"800x600", "yuv422", "15", 0}, {"1024x768", "rgb", "7.5", 0},
      {"320x240", "rgb16", "30", 0},  {"1024x768", "rgb16", "3.75", 0},
  };
  std::vector<ModeCase> out;
  for (const ModeCase& m : modes) {
    for (uint32_t flags : {0u, kSyncSy, kPacketMode, kSyncSy | kPacketMode}) {
      ModeCase c = m;
      c.flags = flags;
      // The sanitizer's set: the first, the largest and the Format_7 mode,
      // each with and without sync.
      const bool kept =
          (&m == &modes[0] || &m == &modes[3] || &m == &modes[4]) && (flags & kPacketMode) == 0;
      if (!kThreadSanitizer || kept) out.push_back(c);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(DialogChoices, EveryOfferedModeTest, testing::ValuesIn(OfferedModes()),
                         ModeName);

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// Faults of the isochronous path: each ends with whole, correct frames (the
// damaged ones thrown away and counted) or a clean failure, and nothing
// left at the kernel. A bad packet comes every 601 packets: about one frame
// in three of the 240-packet frames here.
struct StreamFault {
  const char* name;
  uint32_t flags;
  std::function<void(FakeKernel&)> inject;
  bool damages;               // frames are thrown away for it
  bool losesPackets = false;  // packets find nothing queued
};

class StreamFaultTest : public StreamTest, public testing::WithParamInterface<StreamFault> {};

TEST_P(StreamFaultTest, FramesThatArriveAreWholeAndTheCounterGoesOn) {
  const StreamFault& f = GetParam();
  const VideoSettingResult choice = VideoSettingChoice::Choose("640x480", "yuv422", "30");
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_TRUE(Connect(camera, choice, f.flags));
  std::vector<uint8_t> frame(camera.GetBytesPerFrame(kCamera));
  int64_t counter = NextCounter(camera, choice.colorCode, frame, -1);
  ASSERT_GE(counter, 0) << "no frame before the fault";
  f.inject(*m_kernel);
  for (int i = 0; i < 5; ++i) {
    const int64_t next = NextCounter(camera, choice.colorCode, frame, counter);
    ASSERT_GT(next, counter) << "the stream stopped after the fault";
    counter = next;
    // The frame is the camera's frame of that number, byte for byte.
    std::vector<uint8_t> sent(m_cameras[0]->CurrentTalk().frameBytes);
    m_cameras[0]->RenderFrame(static_cast<uint64_t>(counter), sent.data(),
                              static_cast<uint32_t>(sent.size()));
    ASSERT_GE(sent.size(), frame.size());
    EXPECT_EQ(std::memcmp(sent.data(), frame.data(), frame.size()), 0)
        << "frame " << counter << " differs from what the camera sent";
  }
  if (f.damages) {
    EXPECT_GT(m_bus->FramesDamaged(), 0u);
  }
  if (f.losesPackets) {
    EXPECT_GT(m_kernel->PacketsLost(), 0u) << "the queue never ran dry";
  }
  CameraConnection::Release(camera, kCamera);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFaultTest,
    testing::Values(StreamFault{"ShortPacketsWithSync", kSyncSy,
                                [](FakeKernel& k) { k.SetShortPackets(601); }, true},
                    StreamFault{"ShortPacketsWithoutSync", 0,
                                [](FakeKernel& k) { k.SetShortPackets(601); }, true},
                    StreamFault{"OversizedPacketsWithSync", kSyncSy,
                                [](FakeKernel& k) { k.SetOversizedPackets(601); }, true},
                    StreamFault{"OversizedPacketsWithoutSync", 0,
                                [](FakeKernel& k) { k.SetOversizedPackets(601); }, true},
                    StreamFault{"FullQueueWithSync", kSyncSy,
                                [](FakeKernel& k) { k.RefuseQueuesUntilLost(300); }, false, true},
                    StreamFault{"FullQueueWithoutSync", 0,
                                [](FakeKernel& k) { k.RefuseQueuesUntilLost(300); }, false, true},
                    StreamFault{"BusResetMidFrame", kSyncSy, [](FakeKernel& k) { k.BusReset(); },
                                false}),
    [](const testing::TestParamInfo<StreamFault>& paramInfo) {
      return std::string(paramInfo.param.name);
    });

using StreamEndTest = StreamTest;

TEST_F(StreamEndTest, ACameraThatLeavesWithAFrameUnderWayEndsTheStreamCleanly) {
  const VideoSettingResult choice = VideoSettingChoice::Choose("640x480", "yuv422", "30");
  const std::string path = PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_TRUE(Connect(camera, choice, kSyncSy));
  std::vector<uint8_t> frame(camera.GetBytesPerFrame(kCamera));
  ASSERT_GE(NextCounter(camera, choice.colorCode, frame, -1), 0);
  m_kernel->Unplug(path);
  EXPECT_TRUE(Eventually([&] { return camera.GetCameraCount() == 0; }));
  EXPECT_TRUE(Eventually([&] { return m_client->DeviceChanges() >= 1; }));
  CameraConnection::Release(camera, kCamera);
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u) << "a request was left waiting";
}

// The requests of one stream as the transfer thread makes them, on a
// camera programmed by hand: frames made whole while no read waits are
// dropped and counted, the next read gets a whole frame, a read whose
// buffer is smaller than the frame gets it cut and marked so, and a read
// left pending after the stop is cancelled with 995.
TEST_F(StreamEndTest, FramesWithNoReadWaitingAreDroppedAndAShortReadBufferCutsTheFrame) {
  const std::string path = PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(kCamera, 3, 4), 1);                 // 640 x 480 YUV 4:2:2, 30 fps
  ASSERT_EQ(camera.WriteRegister(kCamera, 0x60C, 2u << 24), 1);     // channel 0 at S400
  ASSERT_EQ(camera.WriteRegister(kCamera, 0x614, 0x80000000u), 1);  // ISO_EN
  const sim::IsoTalk talk = m_cameras[0]->CurrentTalk();
  ASSERT_TRUE(talk.talking);

  DeviceHandle handle;
  ASSERT_EQ(handle.Open(path, true), 0);
  uint8_t resources[kResourcesBytes] = {};
  StoreLe32(resources, kResourcesOffsetSpeed, 4);
  StoreLe32(resources, kResourcesOffsetFlags, kResourceFlagReceive);
  StoreLe32(resources, kResourcesOffsetChannel, 0);
  StoreLe32(resources, kResourcesOffsetBytesPerPacket, talk.bytesPerPacket);
  StoreLe32(resources, kResourcesOffsetDescriptorCount, 1);
  StoreLe32(resources, kResourcesOffsetDescriptorBytes, talk.frameBytes);
  ASSERT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_RESOURCES, resources, kResourcesBytes),
            0);
  const uint32_t resource = LoadLe32(resources, kResourcesOffsetHandle);

  std::vector<uint8_t> descriptors(kDescriptorBufferHeaderBytes + kDescriptorHeaderBytes +
                                   talk.frameBytes + kDescriptorSpareBytes);
  StoreLe32(descriptors.data(), kDescriptorBufferOffsetResource, resource);
  StoreLe32(descriptors.data(), kDescriptorBufferOffsetCount, 1);
  StoreLe32(descriptors.data(), kDescriptorBufferOffsetTotalBytes,
            static_cast<uint32_t>(descriptors.size()));
  uint8_t* descriptor = descriptors.data() + kDescriptorBufferHeaderBytes;
  StoreLe32(descriptor, kDescriptorOffsetFlags, kDescriptorFlagSync);
  StoreLe32(descriptor, kDescriptorOffsetDataBytes, talk.frameBytes);
  StoreLe32(descriptor, kDescriptorOffsetBytesPerPacket, talk.bytesPerPacket);
  StoreLe32(descriptor, kDescriptorOffsetSyValue, 1);
  Event attachDone(true, false);
  Overlapped attach(&attachDone);
  ASSERT_EQ(DriverRequest::IssuePending(handle, BUSREQ_ATTACH_BUFFERS, descriptors.data(),
                                        static_cast<uint32_t>(descriptors.size()), &attach),
            kErrorIoPending);
  uint8_t listen[kListenBytes] = {};
  StoreLe32(listen, kListenOffsetResource, resource);
  ASSERT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_LISTEN, listen, kListenBytes), 0);

  EXPECT_TRUE(Eventually([&] { return handle.FramesDroppedNoRead(resource) >= 3; }));
  EXPECT_EQ(handle.FramesDroppedNoRead(resource + 1), -1) << "a resource nobody holds";

  // A read of a whole frame, then one with room for half of it.
  for (const uint32_t room : {talk.frameBytes, talk.frameBytes / 2}) {
    SCOPED_TRACE(room);
    std::vector<uint8_t> read(kReadFrameHeaderBytes + room);
    StoreLe32(read.data(), kReadFrameOffsetResource, resource);
    StoreLe32(read.data(), kReadFrameOffsetFrameBytes, room);
    Event readDone(true, false);
    Overlapped record(&readDone);
    ASSERT_EQ(DriverRequest::IssuePending(handle, BUSREQ_READ_FRAME, read.data(),
                                          static_cast<uint32_t>(read.size()), &record),
              kErrorIoPending);
    ASSERT_EQ(readDone.Wait(kSettleMs), kWaitObject0);
    EXPECT_EQ(record.Result(), 0);
    EXPECT_EQ(record.BytesTransferred(), room);
    EXPECT_EQ(LoadLe32(read.data(), kReadFrameOffsetStatus),
              room < talk.frameBytes ? kReadFrameStatusCut : 0u);
    if (room == talk.frameBytes) {
      EXPECT_GE(
          sim::TestScene::ReadFrameCounter(kColorYuv422, read.data() + kReadFrameOffsetData, room),
          0);
    }
  }

  uint8_t stop[kStopBytes] = {};
  StoreLe32(stop, kStopOffsetResource, resource);
  ASSERT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_STOP, stop, kStopBytes), 0);
  ASSERT_EQ(attachDone.Wait(kSettleMs), kWaitObject0);
  EXPECT_EQ(attach.Result(), 0) << "a stop gives the attached buffers back";
  {
    // A read left pending after the stop ends when the handle's requests are cancelled.
    std::vector<uint8_t> read(kReadFrameHeaderBytes + talk.frameBytes);
    StoreLe32(read.data(), kReadFrameOffsetResource, resource);
    StoreLe32(read.data(), kReadFrameOffsetFrameBytes, talk.frameBytes);
    Event readDone(true, false);
    Overlapped record(&readDone);
    ASSERT_EQ(DriverRequest::IssuePending(handle, BUSREQ_READ_FRAME, read.data(),
                                          static_cast<uint32_t>(read.size()), &record),
              kErrorIoPending);
    handle.CancelIo();
    ASSERT_EQ(readDone.Wait(kSettleMs), kWaitObject0);
    EXPECT_EQ(record.Result(), kErrorOperationAborted);
  }
  uint8_t free[kFreeBytes] = {};
  StoreLe32(free, kFreeOffsetHandle, resource);
  EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_FREE_RESOURCES, free, kFreeBytes), 0);
  ASSERT_EQ(camera.WriteRegister(kCamera, 0x614, 0), 1);
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// A Format_7 picture whose bytes do not fill its last packet: the camera
// pads every frame to whole packets, so without sy synchronisation the
// frames must still be cut at the camera's frame boundaries.
TEST_F(StreamEndTest, AFormat7FrameThatEndsInsideItsLastPacketStaysAlignedWithoutSync) {
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  constexpr int32_t kWidth = 100, kHeight = 50;  // Mono 8: 5000 bytes
  ASSERT_EQ(camera.StopTransmission(kCamera), 1);
  ASSERT_EQ(camera.SetFormat7Mode(kCamera, 24, kColorMono8, {0, 0, kWidth - 1, kHeight - 1}), 1);
  const uint32_t frameBytes = camera.GetBytesPerFrame(kCamera);
  ASSERT_EQ(frameBytes, 5000u);
  ASSERT_NE(frameBytes % camera.GetBytesPerPacket(kCamera), 0u) << "the frame fills its packets";
  ASSERT_EQ(camera.StartCapture(kCamera, 2, StreamFlags{}, 5), 1);
  ASSERT_EQ(camera.StartTransmission(kCamera), 1);
  std::vector<uint8_t> frame(frameBytes);
  int64_t counter = -1;
  for (int i = 0; i < 5; ++i) {
    const int64_t next = NextCounter(camera, kColorMono8, frame, counter);
    ASSERT_GT(next, counter) << "frame " << i << " did not come whole";
    counter = next;
    std::vector<uint8_t> sent(m_cameras[0]->CurrentTalk().frameBytes);
    m_cameras[0]->RenderFrame(static_cast<uint64_t>(counter), sent.data(),
                              static_cast<uint32_t>(sent.size()));
    EXPECT_EQ(std::memcmp(sent.data(), frame.data(), frame.size()), 0) << "frame " << counter;
  }
  ASSERT_EQ(camera.EndCapture(kCamera), 1);
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// A camera that sends one burst and then goes quiet (a trigger, a
// one-shot): the burst's last frame is readable soon after its last packet,
// not held in the kernel until packets that never come would push it out.
class BurstTest : public StreamTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(BurstTest, AFrameSentInOneBurstIsReadableSoonAfterItsLastPacket) {
  const VideoSettingResult choice = VideoSettingChoice::Choose("640x480", "yuv422", "30");
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  m_kernel->SetBurstFrames(1);
  ASSERT_TRUE(Connect(camera, choice, GetParam()));
  std::vector<uint8_t> frame(camera.GetBytesPerFrame(kCamera));
  const int64_t counter = NextCounter(camera, choice.colorCode, frame, -1);
  const uint64_t readNs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
  EXPECT_EQ(counter, 0) << "the burst's frame never became readable";
  const uint64_t lastPacketNs = m_kernel->LastPacketNs();
  // The time from the burst's last packet to the frame in the program's hands.
  if (counter == 0 && lastPacketNs != 0 && readNs > lastPacketNs)
    RecordProperty("last_packet_to_frame_us", std::to_string((readNs - lastPacketNs) / 1000));
  CameraConnection::Release(camera, kCamera);
}

INSTANTIATE_TEST_SUITE_P(SyncAndNot, BurstTest, testing::Values(0u, kSyncSy),
                         [](const testing::TestParamInfo<uint32_t>& paramInfo) {
                           return std::string(paramInfo.param != 0 ? "SyncSy" : "NoSync");
                         });

}  // namespace
}  // namespace lumoxa::linux_fw
