// The simulated camera's isochronous talker: what it sends for each mode.

#include <gtest/gtest.h>

#include "protocol/iidc_modes.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

using testing::CameraProbe;

// Registers are written through the probe and the outcome is read back from CurrentTalk(). The
// copy held in talk is taken while ISO_EN is set, so stopping the camera has to be checked with a
// fresh call.
TEST(SimCameraTalk, SilentUntilIsoEnIsSet) {
  SimCamera camera;
  CameraProbe probe(camera);
  EXPECT_FALSE(camera.CurrentTalk().talking);
  // The channel occupies the top four bits and the speed code starts at bit 24, so this writes
  // 0x51000000 and the talk must report channel 5 and speed code 1.
  probe.SetCommand(0x60C, (5u << 28) | (1u << 24));
  probe.SetCommand(0x614, 0x80000000u);
  IsoTalk talk = camera.CurrentTalk();
  EXPECT_TRUE(talk.talking);
  EXPECT_EQ(talk.channel, 5);
  EXPECT_EQ(talk.speedCode, 1);
  probe.SetCommand(0x614, 0);
  EXPECT_FALSE(camera.CurrentTalk().talking);
}

TEST(SimCameraTalk, FixedModesSendThePacketTableSizes) {
  SimCamera camera;
  CameraProbe probe(camera);
  // ISO_EN is set once before the loops, so silence inside them can only come from the mode and
  // rate. ISO_CHANNEL is not written, so the camera's initial speed must be enough for the largest
  // packet in the table.
  probe.SetCommand(0x614, 0x80000000u);
  for (int code = 0; code < iidc::kFixedModeCount; ++code) {
    for (int rate = 0; rate < iidc::kFrameRateCount; ++rate) {
      const iidc::FixedMode& mode = iidc::kFixedModes[code];
      probe.SetFixedMode(code, rate);
      IsoTalk talk = camera.CurrentTalk();
      SCOPED_TRACE(::testing::Message() << "VideoModeCode " << code << " rate " << rate);
      // Zero quadlets marks a rate the mode does not offer. Leaving the iteration here also keeps
      // such a pair away from the division by bytesPerPacket below.
      if (mode.quadletsPerPacket[rate] == 0) {
        EXPECT_FALSE(talk.talking);
        continue;
      }
      // Dividing by 8 comes last, so a pixel that is not a whole number of bytes keeps its
      // fraction: 12 bits would count as one byte if divided first.
      const uint32_t frameBytes = mode.width * mode.height * mode.bitsPerPixel / 8;
      EXPECT_TRUE(talk.talking);
      EXPECT_EQ(talk.bytesPerPacket, 4 * mode.quadletsPerPacket[rate]);
      EXPECT_EQ(talk.frameBytes, frameBytes);
      // The packet count is rounded up, so a last packet that is only partly filled still counts.
      EXPECT_EQ(talk.packetsPerFrame, (frameBytes + talk.bytesPerPacket - 1) / talk.bytesPerPacket);
      EXPECT_EQ(talk.framePeriodNs, iidc::FramePeriodNs(rate));
    }
  }
}

TEST(SimCameraTalk, FramePeriodsOfTheRates) {
  // The periods are cut to whole nanoseconds, not rounded: 3.75 fps is 266666666.67 ns and must
  // give 266666666. The loop runs to kFrameRateCount, so this table needs an entry for each rate.
  const uint64_t expected[] = {533333333, 266666666, 133333333, 66666666, 33333333, 16666666};
  for (int rate = 0; rate < iidc::kFrameRateCount; ++rate)
    EXPECT_EQ(iidc::FramePeriodNs(rate), expected[rate]) << rate;
}

TEST(SimCameraTalk, Format0Mode0At7Point5) {
  SimCamera camera;
  CameraProbe probe(camera);
  // Rate code 2 is 7.5 fps. The 57600 bytes divide evenly into 960 packets of 60 bytes, so this
  // mode needs no padding.
  probe.SetFixedMode(0, 2);
  IsoTalk talk = camera.CurrentTalk();
  EXPECT_EQ(talk.bytesPerPacket, 60u);
  EXPECT_EQ(talk.frameBytes, 57600u);
  EXPECT_EQ(talk.packetsPerFrame, 960u);
}

TEST(SimCameraTalk, Format7SendsWholePacketsWithPadding) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFormat7Mode(0, 6, 320, 240);  // 460800 bytes
  // The packet size goes into the upper 16 bits of the register at 0x44. 460800 / 3840 is exactly
  // 120 packets, and at one packet per 125000 ns cycle the frame lasts 15 ms; no frame rate
  // register takes part.
  probe.SetFormat7(0, 0x44, 3840u << 16);
  probe.SetCommand(0x614, 0x80000000u);
  IsoTalk talk = camera.CurrentTalk();
  EXPECT_TRUE(talk.talking);
  EXPECT_EQ(talk.bytesPerPacket, 3840u);
  EXPECT_EQ(talk.packetsPerFrame, 120u);
  EXPECT_EQ(talk.frameBytes, 460800u);
  EXPECT_EQ(talk.framePeriodNs, 120u * 125000);
  // 460800 / 4096 is 112.5, so 113 packets go out and frameBytes grows to 462848. The larger
  // packet also shortens the period to 14.125 ms, and it takes effect while the camera is talking.
  probe.SetFormat7(0, 0x44, 4096u << 16);
  talk = camera.CurrentTalk();
  EXPECT_EQ(talk.packetsPerFrame, 113u);
  EXPECT_EQ(talk.frameBytes, 113u * 4096);  // 2048 bytes of padding
  EXPECT_EQ(talk.framePeriodNs, 113u * 125000);
}

TEST(SimCameraTalk, InvalidModesAreSilent) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetCommand(0x614, 0x80000000u);
  struct Case {
    const char* what;
    uint32_t format, mode, rate;
  };
  const Case cases[] = {
      {"Format_0 Mode_7", 0, 7, 3}, {"Format_3", 3, 0, 3},        {"rate not offered", 1, 1, 0},
      {"rate code 6", 0, 3, 6},     {"Format_7 mode 4", 7, 4, 0},
  };
  for (const Case& c : cases) {
    // Format, mode and rate each sit in the top three bits of their own register. All three are
    // written for each case, so nothing of the previous combination is left to influence the
    // result.
    probe.SetCommand(0x608, c.format << 29);
    probe.SetCommand(0x604, c.mode << 29);
    probe.SetCommand(0x600, c.rate << 29);
    EXPECT_FALSE(camera.CurrentTalk().talking) << c.what;
    EXPECT_EQ(probe.Command(0x628), 0x80000000u) << c.what;
  }
}

// An isochronous packet carries at most 1024 bytes at S100, 2048 at S200 and
// 4096 at S400: a fixed mode whose packets are larger is a combination the
// camera flags in VMODE_ERROR_STATUS and does not send.
TEST(SimCameraTalk, FixedModeWhosePacketsExceedTheIsoSpeedIsFlaggedAndSilent) {
  // code and rate select the fixed mode; speed is the code 0, 1 or 2 for S100, S200 or S400, which
  // makes the packet limit 1024 << speed.
  struct Case {
    const char* what;
    int code, rate, speed;
    bool talking;
  };
  // The same mode appears on both sides of the limit: 2304 bytes exceed the 2048 of S200 but fit
  // the 4096 of S400.
  const Case cases[] = {
      {"1024 x 768 RGB 8 at 3.75 fps (1152 bytes) at S100", 12, 1, 0, false},
      {"1024 x 768 RGB 8 at 1.875 fps (576 bytes) at S100", 12, 0, 0, true},
      {"1024 x 768 RGB 8 at 7.5 fps (2304 bytes) at S200", 12, 2, 1, false},
      {"1024 x 768 RGB 8 at 7.5 fps (2304 bytes) at S400", 12, 2, 2, true},
      {"640 x 480 Mono 8 at 30 fps (1280 bytes) at S100", 5, 4, 0, false},
      {"640 x 480 YUV 4:2:2 at 15 fps (1280 bytes) at S200", 3, 3, 1, true},
      {"1600 x 1200 Mono 8 at 15 fps (4000 bytes) at S400", 21, 3, 2, true},
  };
  // Each case gets a new camera, so an error flag or speed from one row cannot decide the next.
  for (const Case& c : cases) {
    SimCamera camera;
    CameraProbe probe(camera);
    probe.SetFixedMode(c.code, c.rate);
    probe.SetCommand(0x60C, static_cast<uint32_t>(c.speed) << 24);
    probe.SetCommand(0x614, 0x80000000u);
    EXPECT_EQ(camera.CurrentTalk().talking, c.talking) << c.what;
    EXPECT_EQ(probe.Command(0x628), c.talking ? 0u : 0x80000000u) << c.what;
  }
}

TEST(SimCameraTalk, Format7WithoutFormat7IsSilent) {
  CameraConfig config;
  config.hasFormat7 = false;
  SimCamera camera(config);
  CameraProbe probe(camera);
  // 0xE0000000 is format 7 in the top three bits. Mode 0 does talk on a default camera, as the
  // padding test shows, so the silence here comes from hasFormat7.
  probe.SetCommand(0x608, 0xE0000000u);
  probe.SetCommand(0x604, 0);
  probe.SetCommand(0x614, 0x80000000u);
  EXPECT_FALSE(camera.CurrentTalk().talking);
}

// The generation is how a listener recognises a different talk, so it must move when the talk does
// and stay put otherwise. Only equality is compared; nothing here relies on the numbers rising.
TEST(SimCameraTalk, GenerationChangesWithTheTalkOnly) {
  SimCamera camera;
  CameraProbe probe(camera);
  uint64_t generation = camera.CurrentTalk().generation;
  probe.SetCommand(0x800, 0x82000010u);  // a feature: no change
  EXPECT_EQ(camera.CurrentTalk().generation, generation);
  probe.SetCommand(0x614, 0x80000000u);
  EXPECT_NE(camera.CurrentTalk().generation, generation);
  generation = camera.CurrentTalk().generation;
  probe.SetCommand(0x614, 0x80000000u);  // the same value again
  EXPECT_EQ(camera.CurrentTalk().generation, generation);
  for (uint32_t change : {0x600u, 0x60Cu}) {
    // The ISO_CHANNEL value selects channel 1 and leaves the speed code 0, so from here on packets
    // are limited to 1024 bytes.
    probe.SetCommand(change, change == 0x600 ? 2u << 29 : 1u << 28);
    EXPECT_NE(camera.CurrentTalk().generation, generation) << std::hex << change;
    generation = camera.CurrentTalk().generation;
  }
  probe.SetFormat7Mode(0, 6, 320, 240);
  EXPECT_NE(camera.CurrentTalk().generation, generation);
  generation = camera.CurrentTalk().generation;
  probe.SetFormat7(0, 0x44, 512u << 16);  // S100 since the ISO_CHANNEL write: 1024 was in use
  EXPECT_NE(camera.CurrentTalk().generation, generation);
}

TEST(SimCameraTalk, BusResetKeepsTheStreamRunning) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetCommand(0x614, 0x80000000u);
  IsoTalk before = camera.CurrentTalk();
  // ISO_EN has to survive the reset, and the unchanged generation means a listening stream keeps
  // its timing instead of starting over.
  camera.OnBusReset();
  IsoTalk after = camera.CurrentTalk();
  EXPECT_TRUE(after.talking);
  EXPECT_EQ(after.generation, before.generation);
}

}  // namespace
}  // namespace lumoxa::sim
