/*
 * Takes a camera from a stored mode to a running capture with transmission still off, and takes it
 * down again. Connect judges the mode, programs it, reads back the geometry, and only then sizes
 * the ring and starts the capture, since the later steps depend on what the camera accepted. The
 * helpers turn viewer settings into protocol values and the camera's inquiry registers into a
 * readable refusal. Nothing is kept between calls: results and reasons travel in the caller's
 * outcome, and the stream itself lives in the camera object.
 */
#include "camera/camera_connection.h"

#include "camera/c1394_dcam.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

namespace {

constexpr int32_t kFirstFormat7Mode = iidc::kFormat7First;

// Sets a Format_7 mode's bytes per packet; false with the reason when the
// camera does not allow that size.
bool SetPacketBytes(C1394Dcam& camera, uint32_t cameraIndex, int32_t mode, uint32_t bytes,
                    std::string* reason) {
  uint32_t para = 0;
  uint32_t packet = 0;
  // The first read looks up the mode's register base; the second read and the write below reuse it
  // through the last argument. The order therefore matters, and no other camera or mode may be
  // accessed in between.
  if (camera.ReadFormat7Register(cameraIndex, mode, iidc::kF7PacketParaInq, &para, 0) == 0 ||
      camera.ReadFormat7Register(cameraIndex, mode, iidc::kF7BytePerPacket, &packet, 1) == 0) {
    *reason = "the camera's packet sizes could not be read";
    return false;
  }
  const uint32_t unit = iidc::High16(para);
  const uint32_t largest = iidc::Low16(para);
  // The zero test must come first, since a remainder by 0 is undefined. With a unit of 8 and a
  // largest size of 4096, 4096 passes and 4100 fails with remainder 4. A size of 0 would pass,
  // which is why Connect does not call this for 0.
  if (unit == 0 || bytes % unit != 0 || bytes > largest) {
    *reason = "the camera takes packets of " + std::to_string(unit) + " to " +
              std::to_string(largest) + " bytes in steps of " + std::to_string(unit) + ", not " +
              std::to_string(bytes);
    return false;
  }
  // Only the high half carries the new size; the low half is written back as it was read.
  if (camera.WriteFormat7Register(cameraIndex, mode, iidc::kF7BytePerPacket,
                                  iidc::Pack16(bytes, iidc::Low16(packet)), 1) == 0) {
    *reason = "writing the packet size failed";
    return false;
  }
  return true;
}

// Why a Format_7 mode could not be programmed, from the camera's inquiry
// registers where they tell.
std::string Format7Refusal(C1394Dcam& camera, uint32_t cameraIndex, int32_t mode,
                           const StoredMode& stored) {
  // Runs after the mode has already failed, so it only explains. An inquiry that cannot be read is
  // passed over, and the general reason is left when neither check finds a cause.
  uint32_t largest = 0;
  uint32_t unit = 0;
  const std::string size = std::to_string(stored.width) + " x " + std::to_string(stored.height);
  if (camera.ReadFormat7Register(cameraIndex, mode, iidc::kF7MaxImageSizeInq, &largest, 0) != 0 &&
      (stored.width > iidc::High16(largest) || stored.height > iidc::Low16(largest))) {
    return "image size " + size + " is above the camera's largest Format_7 image " +
           std::to_string(iidc::High16(largest)) + " x " + std::to_string(iidc::Low16(largest));
  }
  // Zero units are excluded before the remainders are taken. With a unit of 8 x 2, a width of 642
  // leaves 2 and is reported.
  if (camera.ReadFormat7Register(cameraIndex, mode, iidc::kF7UnitSizeInq, &unit, 0) != 0 &&
      iidc::High16(unit) != 0 && iidc::Low16(unit) != 0 &&
      (stored.width % iidc::High16(unit) != 0 || stored.height % iidc::Low16(unit) != 0)) {
    return "image size " + size + " is not a multiple of the camera's unit " +
           std::to_string(iidc::High16(unit)) + " x " + std::to_string(iidc::Low16(unit));
  }
  return "the camera refused the mode";
}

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

// The result never exceeds 2, the highest code StartCapture accepts; -1 and 7 both give 2.
uint32_t CameraConnection::SpeedCode(int32_t busSpeed) {
  return busSpeed == 0 || busSpeed == 1 ? static_cast<uint32_t>(busSpeed) : 2u;
}

// The range is checked before the shift, because a negative count is undefined. A setting of 5
// gives 4 << 5 = 128, and 6 falls back to 4.
uint32_t CameraConnection::AccessUnitBytes(int32_t accessUnit) {
  constexpr int32_t kLargestShift = 5;  // 128 bytes
  if (accessUnit < 0 || accessUnit > kLargestShift) {
    return C1394Dcam::kDefaultAccessUnit;
  }
  return C1394Dcam::kDefaultAccessUnit << accessUnit;
}

// A setting of 4 gives 50 and 8 gives 90. A setting of 9 would give 100, which the frame-count
// functions answer with 0, leaving Connect with its minimum ring.
int32_t CameraConnection::RingPercent(int32_t bufferRate) { return bufferRate * 10 + 10; }

StreamFlags CameraConnection::FlagsOf(const ConnectSettings& settings) {
  StreamFlags flags;
  flags.syncMode = settings.syncSy != 0 ? kSyncModeSyField : 0;
  flags.packetMode = settings.streamMode != 0;
  return flags;
}

// The outcome is filled step by step, so after a failure it holds only what was found up to that
// point.
ConnectResult CameraConnection::Connect(C1394Dcam& camera, uint32_t cameraIndex,
                                        const StoredMode& mode, const ConnectSettings& settings,
                                        ConnectOutcome* outcome,
                                        const Format7Placement* placement) {
  ConnectOutcome local;
  ConnectOutcome& out = outcome != nullptr ? *outcome : local;
  if (camera.GetCameraCount() == 0) {
    return ConnectResult::kNoCamera;
  }
  // The result is ignored; the point is that the mode is not changed while frames are being sent.
  camera.StopTransmission(cameraIndex);

  // The mode may come from a file the user can edit: it is judged before
  // anything is programmed or sized from it, and again against the camera.
  if (!StoredModeCheck::CheckStored(mode, &out.reason)) {
    return ConnectResult::kModeFailed;
  }
  const auto code = static_cast<int32_t>(mode.videoMode);
  const bool format7 = code >= kFirstFormat7Mode;
  const int32_t left = format7 && placement != nullptr ? placement->left : 0;
  const int32_t top = format7 && placement != nullptr ? placement->top : 0;
  // The rectangle's right and bottom edges are inclusive: 640 pixels from left 8 end at 8 + 640 -
  // 1 = 647.
  const int programmed =
      format7 ? camera.SetFormat7Mode(
                    cameraIndex, code, static_cast<int32_t>(mode.colorCode),
                    C1394Dcam::Rect{left, top, left + static_cast<int32_t>(mode.width) - 1,
                                    top + static_cast<int32_t>(mode.height) - 1})
              : camera.SetVideoMode(cameraIndex, code, static_cast<int32_t>(mode.frameRate));
  if (!programmed) {
    out.reason = format7 ? Format7Refusal(camera, cameraIndex, code - kFirstFormat7Mode, mode)
                         : "the camera refused the mode";
    return ConnectResult::kModeFailed;
  }
  // Done before the geometry is read, so the checks and the ring see the final packet size. A size
  // of 0 keeps what programming the mode left.
  if (format7 && placement != nullptr && placement->packetBytes != 0 &&
      !SetPacketBytes(camera, cameraIndex, code - kFirstFormat7Mode, placement->packetBytes,
                      &out.reason)) {
    return ConnectResult::kModeFailed;
  }
  if (!camera.ReadCameraGeometry(cameraIndex, &out.geometry)) {
    out.reason = "the camera's geometry could not be read";
    return ConnectResult::kModeFailed;
  }
  if (!StoredModeCheck::CheckAgainstCamera(mode, out.geometry, &out.reason)) {
    return ConnectResult::kModeFailed;
  }

  const int32_t percent = RingPercent(settings.bufferRate);
  // Format_7 frame sizes are known only from the programmed camera, while fixed modes come from
  // the table. If the share is about 4,000,000 bytes and a frame takes 921600, the count is 4,
  // which is raised to 5 below.
  out.frameCount = format7 ? camera.GetFrameBufferCount(cameraIndex, percent, 1)
                           : C1394Dcam::ModeFrameBufferCount(code, percent, 1);
  if (out.frameCount < kMinFrameCount) {
    out.frameCount = kMinFrameCount;
  }
  out.speedCode = SpeedCode(settings.busSpeed);
  out.streamFlags = FlagsOf(settings);
  // StartCapture can fail at its last step, the frame ring, with the receiving thread already
  // started; the release ends that thread.
  if (!camera.StartCapture(cameraIndex, out.speedCode, out.streamFlags, out.frameCount)) {
    Release(camera, cameraIndex);
    return ConnectResult::kConnectFailed;
  }
  return ConnectResult::kConnected;
}

// Both results are ignored, so the stream is ended even when the camera no longer answers the
// register write.
void CameraConnection::Release(C1394Dcam& camera, uint32_t cameraIndex) {
  camera.StopTransmission(cameraIndex);
  camera.EndCapture(cameraIndex);
}

}  // namespace lumoxa
