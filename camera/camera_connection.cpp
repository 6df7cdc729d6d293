#include "camera/camera_connection.h"

#include "camera/c1394_dcam.h"
#include "protocol/iidc_modes.h"

namespace lumoxa {

namespace {

constexpr int32_t kFirstFormat7Mode = iidc::kFormat7First;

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

StreamFlags CameraConnection::FlagsOf(const ConnectSettings& settings) {
  StreamFlags flags;
  flags.syncMode = settings.syncSy != 0 ? kSyncModeSyField : 0;
  flags.packetMode = settings.streamMode != 0;
  return flags;
}

ConnectResult CameraConnection::Connect(C1394Dcam& camera, uint32_t cameraIndex,
                                        const StoredMode& mode, const ConnectSettings& settings,
                                        ConnectOutcome* outcome) {
  ConnectOutcome local;
  ConnectOutcome& out = outcome != nullptr ? *outcome : local;
  if (camera.GetCameraCount() == 0) {
    return ConnectResult::kNoCamera;
  }
  camera.StopTransmission(cameraIndex);

  // The mode may come from a file the user can edit: it is judged before
  // anything is programmed or sized from it, and again against the camera.
  if (!StoredModeCheck::CheckStored(mode, &out.reason)) {
    return ConnectResult::kModeFailed;
  }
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
  if (out.frameCount < kMinFrameCount) {
    out.frameCount = kMinFrameCount;
  }
  out.speedCode = SpeedCode(settings.busSpeed);
  out.streamFlags = FlagsOf(settings);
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
