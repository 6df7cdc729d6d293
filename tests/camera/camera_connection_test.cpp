/*
 * Checks, without a camera or a bus, how CameraConnection turns integer connect settings into a
 * speed code and stream flag bits, and which message text it gives for three failure results.
 */
#include "camera/camera_connection.h"

#include <gtest/gtest.h>

namespace lumoxa {
namespace {

TEST(CameraConnection, TransferSettingsGiveTheViewsSpeedCodeAndStreamFlags) {
  struct Case {
    int32_t busSpeed, streamMode, syncSy;
    uint32_t speedCode, streamFlags;
  };
  // Speeds outside 0 to 2 fall back to 2, as 7 and -1 show. Any nonzero streamMode sets 0x10 and
  // any nonzero syncSy sets 0x02, so 5 and 9 give 0x12.
  const Case cases[] = {
      {2, 1, 1, 2, 0x12}, {2, 0, 0, 2, 0x00}, {0, 0, 1, 0, 0x02},
      {1, 1, 0, 1, 0x10}, {7, 0, 1, 2, 0x02}, {-1, 5, 9, 2, 0x12},
  };
  for (const Case& c : cases) {
    ConnectSettings settings;
    settings.busSpeed = c.busSpeed;
    settings.streamMode = c.streamMode;
    settings.syncSy = c.syncSy;
    EXPECT_EQ(CameraConnection::SpeedCode(c.busSpeed), c.speedCode) << c.busSpeed;
    EXPECT_EQ(CameraConnection::FlagsOf(settings).Bits(), c.streamFlags)
        << c.streamMode << " " << c.syncSy;
  }
}

TEST(CameraConnection, FailuresCarryTheViewsMessages) {
  EXPECT_STREQ(CameraConnection::Message(ConnectResult::kNoCamera), "The camera is not connected.");
  EXPECT_STREQ(CameraConnection::Message(ConnectResult::kModeFailed), "Video-mode setup failed.");
  EXPECT_STREQ(CameraConnection::Message(ConnectResult::kConnectFailed),
               "Connection with the camera failed.");
}

}  // namespace
}  // namespace lumoxa
