// C1394Dcam: the fixed video modes and the geometry the camera reports for
// its current mode, fixed or Format_7.

#include "camera/c1394_dcam.h"
#include "camera/video_mode_table.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

namespace {

using namespace iidc;

// Formats 0 to 2 hold the fixed modes.
constexpr uint32_t kLastFixedFormat = 2;

}  // namespace

// Answers geometry questions about fixed modes from a static table and about the camera's current
// mode from its registers, and programs fixed modes. The geometry queries first take a snapshot of
// the reported format and mode, then pass it to helpers that choose between the mode table and the
// Format_7 block. That snapshot step must come first, because it also selects the camera and
// caches the block base on which the helpers' Format_7 reads depend. A format that is neither
// fixed nor Format_7 gives 0 or kColorNone.
int32_t C1394Dcam::ModeWidth(int32_t videoMode) { return VideoModeTable::Width(videoMode); }

int32_t C1394Dcam::ModeHeight(int32_t videoMode) { return VideoModeTable::Height(videoMode); }

int32_t C1394Dcam::ModeColorCode(int32_t videoMode) { return VideoModeTable::Color(videoMode); }

int32_t C1394Dcam::ModeBytesPerFrame(int32_t videoMode) {
  return VideoModeTable::BytesPerFrame(videoMode);
}

int32_t C1394Dcam::ModeBytesPerPacket(int32_t videoMode, int32_t frameRate) {
  return VideoModeTable::BytesPerPacket(videoMode, frameRate);
}

bool C1394Dcam::ReportedMode::IsFixed() const { return format <= kLastFixedFormat; }

bool C1394Dcam::ReportedMode::IsFormat7() const { return format == kFormat7; }

// Inverse of the split in SetVideoMode: format 1 with mode 3 gives 1 x 8 + 3 = 11.
int32_t C1394Dcam::ReportedMode::FixedModeCode() const {
  return static_cast<int32_t>(format * kModesPerFormat + mode);
}

bool C1394Dcam::ReadReportedMode(uint32_t camera, ReportedMode* reported) {
  // Reads at the cached Format_7 base select nothing themselves, so the camera's device has to be
  // the selected one from here on.
  if (SelectCamera(camera) == 0) {
    return false;
  }
  uint32_t formatValue = 0;
  uint32_t modeValue = 0;
  if (ReadRegister(camera, kCurVFormat, &formatValue) == 0) {
    return false;
  }
  if (ReadRegister(camera, kCurVMode, &modeValue) == 0) {
    return false;
  }
  // Filled only after both reads succeed, but before the Format_7 lookup, so a false return can
  // still leave these two fields changed.
  reported->format = CodeField(formatValue);
  reported->mode = CodeField(modeValue);
  // The block's registers are then read at the cached base.
  return !reported->IsFormat7() || LookUpFormat7Base(camera, reported->Format7Mode());
}

uint32_t C1394Dcam::ImageWidth(uint32_t camera, const ReportedMode& reported) {
  if (reported.IsFixed()) {
    return static_cast<uint32_t>(ModeWidth(reported.FixedModeCode()));
  }
  uint32_t size = 0;
  // The format test comes first, so an unsupported format fails without any block access.
  if (!reported.IsFormat7() ||
      ReadFormat7Register(camera, reported.Format7Mode(), kF7ImageSize, &size, 1) == 0) {
    return 0;
  }
  // One quadlet holds both sizes, width in the upper half: 0x028001E0 is 640 wide and 480 high.
  return High16(size);
}

uint32_t C1394Dcam::ImageHeight(uint32_t camera, const ReportedMode& reported) {
  if (reported.IsFixed()) {
    return static_cast<uint32_t>(ModeHeight(reported.FixedModeCode()));
  }
  uint32_t size = 0;
  if (!reported.IsFormat7() ||
      ReadFormat7Register(camera, reported.Format7Mode(), kF7ImageSize, &size, 1) == 0) {
    return 0;
  }
  return Low16(size);
}

uint32_t C1394Dcam::BytesPerFrame(uint32_t camera, const ReportedMode& reported) {
  if (reported.IsFixed()) {
    return static_cast<uint32_t>(ModeBytesPerFrame(reported.FixedModeCode()));
  }
  uint32_t total = 0;
  if (!reported.IsFormat7() ||
      ReadFormat7Register(camera, reported.Format7Mode(), kF7TotalBytesLoInq, &total, 1) == 0) {
    return 0;
  }
  // This is the camera's own figure and may exceed what width, height and coding imply, so don't
  // replace it with a product of those.
  return total;
}

int32_t C1394Dcam::ColorCodeOf(uint32_t camera, const ReportedMode& reported) {
  if (reported.IsFixed()) {
    return ModeColorCode(reported.FixedModeCode());
  }
  uint32_t coding = 0;
  if (!reported.IsFormat7() ||
      ReadFormat7Register(camera, reported.Format7Mode(), kF7ColorCodingId, &coding, 1) == 0) {
    return kColorNone;
  }
  return static_cast<int32_t>(ColorCodingField(coding));
}

uint32_t C1394Dcam::BytesPerPacket(uint32_t camera, const ReportedMode& reported) {
  if (reported.IsFixed()) {
    // The rate comes from the camera and not from m_currentRate, so the result follows what the
    // camera reports even when this object did not program it.
    uint32_t rate = 0;
    if (ReadRegister(camera, kCurVFrmRate, &rate) == 0) {
      return 0;
    }
    return static_cast<uint32_t>(
        ModeBytesPerPacket(reported.FixedModeCode(), static_cast<int32_t>(CodeField(rate))));
  }
  if (!reported.IsFormat7()) {
    return 0;
  }
  const int32_t mode = reported.Format7Mode();
  uint32_t para = 0;
  if (ReadFormat7Register(camera, mode, kF7PacketParaInq, &para, 1) == 0) {
    return 0;
  }
  // A camera with one packet size only (unit = largest) has no choice to read.
  if (High16(para) == Low16(para)) {
    return Low16(para);
  }
  uint32_t inUse = 0;
  if (ReadFormat7Register(camera, mode, kF7BytePerPacket, &inUse, 1) == 0) {
    return 0;
  }
  // The upper half is the packet size in use. SetFormat7Mode writes the same size into both
  // halves.
  return High16(inUse);
}

uint32_t C1394Dcam::GetImageWidth(uint32_t camera) {
  // Each getter takes its own snapshot, so two calls can straddle a mode change;
  // ReadCameraGeometry takes all its values from one snapshot.
  ReportedMode reported;
  return ReadReportedMode(camera, &reported) ? ImageWidth(camera, reported) : 0;
}

uint32_t C1394Dcam::GetImageHeight(uint32_t camera) {
  ReportedMode reported;
  return ReadReportedMode(camera, &reported) ? ImageHeight(camera, reported) : 0;
}

uint32_t C1394Dcam::GetBytesPerFrame(uint32_t camera) {
  ReportedMode reported;
  return ReadReportedMode(camera, &reported) ? BytesPerFrame(camera, reported) : 0;
}

int32_t C1394Dcam::GetColorCode(uint32_t camera) {
  ReportedMode reported;
  return ReadReportedMode(camera, &reported) ? ColorCodeOf(camera, reported) : kColorNone;
}

uint32_t C1394Dcam::GetBytesPerPacket(uint32_t camera) {
  ReportedMode reported;
  return ReadReportedMode(camera, &reported) ? BytesPerPacket(camera, reported) : 0;
}

int C1394Dcam::ReadCameraGeometry(uint32_t camera, CameraGeometry* geometry) {
  if (geometry == nullptr) {
    return 0;
  }
  ReportedMode reported;
  if (!ReadReportedMode(camera, &reported)) {
    return 0;
  }
  // Collected in a local copy, so the caller's structure stays untouched on every failure path.
  CameraGeometry g;
  g.width = ImageWidth(camera, reported);
  g.height = ImageHeight(camera, reported);
  g.colorCode = ColorCodeOf(camera, reported);
  g.bytesPerFrame = BytesPerFrame(camera, reported);
  g.bytesPerPacket = BytesPerPacket(camera, reported);
  // A zero here means a failed read or an unusable mode; either way the geometry as a whole is
  // rejected.
  if (g.width == 0 || g.height == 0 || g.colorCode == kColorNone || g.bytesPerFrame == 0 ||
      g.bytesPerPacket == 0) {
    return 0;
  }
  // For a fixed mode the maximum and unit fields keep the defaults of CameraGeometry.
  if (reported.IsFormat7()) {
    uint32_t maxSize = 0;
    uint32_t unit = 0;
    const int32_t mode = reported.Format7Mode();
    if (ReadFormat7Register(camera, mode, kF7MaxImageSizeInq, &maxSize, 1) == 0 ||
        ReadFormat7Register(camera, mode, kF7UnitSizeInq, &unit, 1) == 0) {
      return 0;
    }
    g.maxWidth = High16(maxSize);
    g.maxHeight = Low16(maxSize);
    g.unitWidth = High16(unit);
    g.unitHeight = Low16(unit);
  }
  *geometry = g;
  return 1;
}

bool C1394Dcam::IsStreaming(uint32_t camera) {
  // A transfer thread is looked up by device index, not camera index; its mere existence counts as
  // streaming.
  return FindTransferThread(CameraDeviceIndex(camera)) != nullptr;
}

int C1394Dcam::SetVideoMode(uint32_t camera, int32_t videoMode, int32_t frameRate) {
  if (SelectCamera(camera) == 0) {
    return 0;
  }
  // A running stream was set up for the sizes of the mode in force, so the mode must not change
  // under it.
  if (IsStreaming(camera)) {
    return 0;
  }
  // This check has to precede the split and the register offsets below, which are computed from
  // videoMode without further bounds.
  if (!VideoModeTable::IsFixedMode(videoMode) || !VideoModeTable::IsFrameRate(frameRate)) {
    return 0;
  }
  const auto format = static_cast<uint32_t>(videoMode / 8);
  const auto mode = static_cast<uint32_t>(videoMode % 8);
  uint32_t modes = 0;
  // One inquiry quadlet per format: mode 11 splits into format 1 and mode 3, so the read is at
  // kVModeInq0 + 4.
  if (ReadRegister(camera, kVModeInq0 + 4 * format, &modes) == 0) {
    return 0;
  }
  // Offers are counted from the most significant bit, so mode 3 is offered when 0x10000000 is set.
  if (!HasBitFromTop(modes, mode)) {
    return 0;
  }
  uint32_t rates = 0;
  // The rate quadlets run on across formats, eight to each, so the whole mode code is the index:
  // mode 11 reads at kVRateInq0 + 44.
  if (ReadRegister(camera, kVRateInq0 + 4 * static_cast<uint32_t>(videoMode), &rates) == 0) {
    return 0;
  }
  if (!HasBitFromTop(rates, static_cast<uint32_t>(frameRate))) {
    return 0;
  }
  if (WriteRegister(camera, kCurVFormat, CodeFieldValue(format)) == 0) {
    return 0;
  }
  if (WriteRegister(camera, kCurVMode, CodeFieldValue(mode)) == 0) {
    return 0;
  }
  // Recorded as soon as the camera has taken format and mode. If the rate write then fails, the
  // call returns 0 with the new mode recorded and the previous rate still in the table.
  SetCurrentMode(camera, videoMode);
  if (WriteRegister(camera, kCurVFrmRate, CodeFieldValue(static_cast<uint32_t>(frameRate))) == 0) {
    return 0;
  }
  SetCurrentRate(camera, frameRate);
  return 1;
}

}  // namespace lumoxa
