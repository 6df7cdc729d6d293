#include "camera/camera_connection.h"

#include "camera/c1394_dcam.h"

namespace lumoxa {

namespace {

constexpr int32_t kFirstFormat7Mode = 24;
constexpr uint32_t kSyncSyFlag = 0x02;
constexpr uint32_t kPacketModeFlag = 0x10;

}  // namespace

const char* CameraConnection::Message(ConnectResult result) {
  switch (result) {
    case ConnectResult::kConnected:
      return "";
    case ConnectResult::kNoCamera:
      return "The camera is not connected.";
    case ConnectResult::kModeFailed:
      return "Video-mode setup failed.";
    case ConnectResult::kConnectFailed:
      return "Connection with the camera failed.";
  }
  return "";
}

uint32_t CameraConnection::SpeedCode(int32_t busSpeed) {
  return busSpeed == 0 || busSpeed == 1 ? static_cast<uint32_t>(busSpeed) : 2u;
}

uint32_t CameraConnection::StreamFlags(const ConnectSettings& settings) {
  return (settings.syncSy != 0 ? kSyncSyFlag : 0u) |
         (settings.streamMode != 0 ? kPacketModeFlag : 0u);
}

ConnectResult CameraConnection::Connect(C1394Dcam& camera, uint32_t cameraIndex,
                                        const StoredMode& mode, const ConnectSettings& settings,
                                        ConnectOutcome* outcome) {
  ConnectOutcome local;
  ConnectOutcome& out = outcome != nullptr ? *outcome : local;
  if (camera.GetCameraCount() == 0) return ConnectResult::kNoCamera;
  camera.StopTransmission(cameraIndex);

  // The mode may come from a file the user can edit: it is judged before
  // anything is programmed or sized from it, and again against the camera.
  if (!StoredModeCheck::CheckStored(mode, &out.reason)) return ConnectResult::kModeFailed;
  const auto code = static_cast<int32_t>(mode.videoMode);
  const bool format7 = code >= kFirstFormat7Mode;
  const int programmed =
      format7 ? camera.SetFormat7Mode(cameraIndex, code, static_cast<int32_t>(mode.colorCode),
                                      C1394Dcam::Rect{0, 0, static_cast<int32_t>(mode.width) - 1,
                                                      static_cast<int32_t>(mode.height) - 1})
              : camera.SetVideoMode(cameraIndex, code, static_cast<int32_t>(mode.frameRate));
  if (!programmed) {
    out.reason = "the camera refused the mode";
    return ConnectResult::kModeFailed;
  }
  if (!camera.ReadCameraGeometry(cameraIndex, &out.geometry)) {
    out.reason = "the camera's geometry could not be read";
    return ConnectResult::kModeFailed;
  }
  if (!StoredModeCheck::CheckAgainstCamera(mode, out.geometry, &out.reason)) {
    return ConnectResult::kModeFailed;
  }

  const int32_t percent = settings.bufferRate * 10 + 10;
  out.frameCount = format7 ? camera.GetFrameBufferCount(cameraIndex, percent, 1)
                           : C1394Dcam::ModeFrameBufferCount(code, percent, 1);
  if (out.frameCount < kMinFrameCount) out.frameCount = kMinFrameCount;
  out.speedCode = SpeedCode(settings.busSpeed);
  out.streamFlags = StreamFlags(settings);
  if (!camera.StartCapture(cameraIndex, out.speedCode, out.streamFlags, out.frameCount)) {
    Release(camera, cameraIndex);
    return ConnectResult::kConnectFailed;
  }
  return ConnectResult::kConnected;
}

void CameraConnection::Release(C1394Dcam& camera, uint32_t cameraIndex) {
  camera.StopTransmission(cameraIndex);
  camera.EndCapture(cameraIndex);
}

}  // namespace lumoxa
