#include "camera/c1394_dcam.h"

#include <algorithm>
#include <new>
#include <vector>

#include "camera/video_mode_table.h"
#include "image/bmp_writer.h"
#include "platform/byte_order.h"
#include "platform/system_info.h"
#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"

namespace lumoxa {

namespace {

// Asynchronous transactions go to the local bus, in the initial register
// space at 0xFFFF F000 0000.
constexpr uint16_t kLocalBus = 0x3FF;
constexpr uint16_t kOffsetHigh = 0xFFFF;
constexpr uint32_t kInitialRegisterSpace = 0xF0000000u;

// IIDC command registers (byte offsets from the command base).
constexpr uint32_t kRegVModeInq0 = 0x180;      // + 4 x format; bit (31 - mode) = mode offered
constexpr uint32_t kRegVModeInq7 = 0x19C;      // bit (31 - m) = Format_7 mode m offered
constexpr uint32_t kRegVRateInq0 = 0x200;      // + 4 x VideoModeCode; bit (31 - rate)
constexpr uint32_t kRegVCsrInq7 = 0x2E0;       // + 4 x m: quadlet offset of mode m's block
constexpr uint32_t kRegBasicFuncInq = 0x400;   // bit 31: vendor block present
constexpr uint32_t kRegAdvFeatureInq = 0x480;  // quadlet offset of the vendor block
constexpr uint32_t kRegCurVFrmRate = 0x600;    // bits 31-29
constexpr uint32_t kRegCurVMode = 0x604;       // bits 31-29
constexpr uint32_t kRegCurVFormat = 0x608;     // bits 31-29; 7 = Format_7
constexpr uint32_t kRegIsoChannelSpeed = 0x60C;
constexpr uint32_t kRegIsoEn = 0x614;       // bit 31 = transmission on
constexpr uint32_t kRegMemorySave = 0x618;  // bit 31 = save now
constexpr uint32_t kRegMemSaveCh = 0x620;   // bits 31-28
constexpr uint32_t kRegCurMemCh = 0x624;    // bits 31-28

constexpr uint32_t kIsoEnOn = 0x80000000u;
constexpr uint32_t kMemorySaveNow = 0x80000000u;
constexpr uint32_t kFormat7 = 7;
constexpr uint32_t kAdvancedFeaturePresent = 0x80000000u;

// Format_7 block registers (byte offsets from the mode's block).
constexpr uint32_t kF7MaxImageSizeInq = 0x00;  // largest width << 16 | largest height
constexpr uint32_t kF7UnitSizeInq = 0x04;      // horizontal unit << 16 | vertical unit
constexpr uint32_t kF7ImagePosition = 0x08;    // left << 16 | top
constexpr uint32_t kF7ImageSize = 0x0C;        // width << 16 | height
constexpr uint32_t kF7ColorCodingId = 0x10;    // bits 31-24
constexpr uint32_t kF7ColorCodingInq = 0x14;   // bit (31 - ColorCode) = coding offered
constexpr uint32_t kF7TotalBytesLoInq = 0x3C;  // bytes per frame
constexpr uint32_t kF7PacketParaInq = 0x40;    // unit << 16 | largest bytes per packet
constexpr uint32_t kF7BytePerPacket = 0x44;    // in use << 16 | recommended
constexpr uint32_t kF7PacketPerFrameInq = 0x48;

constexpr int32_t kFormat7Modes = 8;
// Time the camera takes to work out its packet parameters for a new size.
constexpr uint32_t kFormat7SettleMs = 5;

// Largest payload of one isochronous packet (S400).
constexpr uint32_t kMaxPacketBytes = 4096;
// Frame and image sizes are handed on as signed 32-bit byte counts.
constexpr uint64_t kMaxFrameBytes = 0x7FFFFFFF;

constexpr uint32_t kFeatureOffsets[C1394Dcam::kFeatureCount] = {
    0x800, 0x804, 0x808, 0x80C, 0x810, 0x814, 0x818, 0x81C, 0x820,  // BRIGHTNESS .. GAIN
    0x824, 0x828, 0x82C, 0x830,                                     // IRIS .. TRIGGER_MODE
    0x880, 0x884, 0x888, 0x88C,                                     // ZOOM .. OPTICAL_FILTER
};

uint32_t High16(uint32_t v) { return v >> 16; }
uint32_t Low16(uint32_t v) { return v & 0xFFFFu; }
uint32_t Top3(uint32_t v) { return v >> 29; }
bool BitFromTop(uint32_t v, uint32_t n) { return n < 32 && (v & (0x80000000u >> n)) != 0; }

// Frame bytes that hold every source byte the conversion reads.
bool FrameHoldsImage(int32_t colorCode, uint32_t width, uint32_t height, uint64_t frameBytes) {
  const uint64_t needed = VideoModeTable::ConversionSourceBytes(colorCode, width, height);
  return needed != 0 && needed <= frameBytes && frameBytes <= kMaxFrameBytes;
}

}  // namespace

C1394Dcam::C1394Dcam() {
  ClearCameraTable();
  m_converter.BuildColorTables(1, 16);
}

C1394Dcam::~C1394Dcam() { StopAllStreams(); }

intptr_t C1394Dcam::OnDeviceListChanged(WParam wparam, LParam lparam) {
  CFirewireComm::OnDeviceListChanged(wparam, lparam);
  StopAllStreams();
  RebuildCameraTable();
  return 0;
}

intptr_t C1394Dcam::OnBusReset(WParam wparam, LParam lparam) {
  return CFirewireComm::OnBusReset(wparam, lparam);
}

std::unique_ptr<CIsochTransferThread> C1394Dcam::CreateTransferThread() {
  return std::make_unique<CDcamTransferThread>();
}

void C1394Dcam::CloseBus() {
  StopAllStreams();
  ReleaseBus();
}

uint32_t C1394Dcam::GetCameraCount(int32_t kind) const { return m_cameraCount; }

int32_t C1394Dcam::CameraDeviceIndex(uint32_t camera) const {
  return camera < kMaxCameras ? m_deviceIndex[camera].load() : -1;
}

uint32_t C1394Dcam::CameraCommandBase(uint32_t camera) const {
  return camera < kMaxCameras ? m_commandBase[camera] : kNoCommandBase;
}

int32_t C1394Dcam::CurrentMode(uint32_t camera) const {
  return camera < kMaxCameras ? m_currentMode[camera] : -1;
}

void C1394Dcam::SetCurrentMode(uint32_t camera, int32_t videoModeCode) {
  if (camera < kMaxCameras) m_currentMode[camera] = videoModeCode;
}

int32_t C1394Dcam::CurrentRate(uint32_t camera) const {
  return camera < kMaxCameras ? m_currentRate[camera] : -1;
}

void C1394Dcam::SetCurrentRate(uint32_t camera, int32_t frameRateCode) {
  if (camera < kMaxCameras) m_currentRate[camera] = frameRateCode;
}

int C1394Dcam::StopReceive(int32_t channel, int32_t keepOpen) {
  CIsochTransferThread* thread = FindTransferThread(channel);
  if (thread == nullptr) return 0;
  thread->m_continuousFlag.store(0);
  StopIsochTransfer(channel, keepOpen);
  return 1;
}

void C1394Dcam::StopAllStreams() {
  const int32_t keepOpen = m_cameraCount > 0 ? 1 : 0;
  std::vector<int32_t> channels;
  for (CIsochTransferThread* thread : TransferThreads()) channels.push_back(thread->m_channel);
  for (int32_t channel : channels) {
    StopReceive(channel, keepOpen);
    EndIsochTransfer(channel);
  }
  EndAllTransferThreads();
}

// --- Register access ----------------------------------------------------------

int C1394Dcam::SelectCamera(uint32_t camera) {
  if (camera >= m_cameraCount || camera >= kMaxCameras) return 0;
  const int32_t device = m_deviceIndex[camera].load();
  if (device < 0 || static_cast<uint32_t>(device) >= DeviceCount()) return 0;
  return SelectDevice(device);
}

uint32_t C1394Dcam::ReadBlock(void* destination, uint32_t bytes, uint16_t bus, uint16_t node,
                              uint16_t offsetHigh, uint32_t offsetLow) {
  if (destination == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  const uint32_t unit = std::max<uint32_t>(m_accessUnit, 1);
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t chunk = std::min(bytes - done, unit);
    if (AsyncRead(out + done, chunk, bus, node, offsetHigh, offsetLow + done) != chunk) break;
    done += chunk;
  }
  return done;
}

int C1394Dcam::WriteBlock(const void* source, uint32_t bytes, uint16_t bus, uint16_t node,
                          uint16_t offsetHigh, uint32_t offsetLow) {
  if (source == nullptr) return 0;
  const auto* in = static_cast<const uint8_t*>(source);
  const uint32_t unit = std::max<uint32_t>(m_accessUnit, 1);
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t chunk = std::min(bytes - done, unit);
    if (AsyncWrite(in + done, chunk, bus, node, offsetHigh, offsetLow + done) == 0) return 0;
    done += chunk;
  }
  return 1;
}

int C1394Dcam::ReadQuadlet(uint32_t offsetLow, uint32_t* value) {
  const uint32_t node = GetNodeNumber(0);
  // A failed node query must never turn into a transaction to the broadcast node.
  if (Low16(node) == kNodeNumberFailed) return 0;
  uint8_t bytes[4] = {};
  if (ReadBlock(bytes, sizeof bytes, kLocalBus, static_cast<uint16_t>(node), kOffsetHigh,
                offsetLow) != sizeof bytes) {
    return 0;
  }
  *value = LoadBe32(bytes);
  return 1;
}

int C1394Dcam::WriteQuadlet(uint32_t offsetLow, uint32_t value) {
  const uint32_t node = GetNodeNumber(0);
  if (Low16(node) == kNodeNumberFailed) return 0;
  uint8_t bytes[4];
  StoreBe32(bytes, 0, value);
  return WriteBlock(bytes, sizeof bytes, kLocalBus, static_cast<uint16_t>(node), kOffsetHigh,
                    offsetLow);
}

bool C1394Dcam::CommandAddress(uint32_t camera, uint32_t offset, uint32_t* offsetLow) const {
  // A camera whose ROM gave no command base has no known register address;
  // guessing one would write to whatever answers there.
  const uint32_t base = CameraCommandBase(camera);
  if (base == kNoCommandBase) return false;
  *offsetLow = kInitialRegisterSpace + base + offset;
  return true;
}

int C1394Dcam::ReadRegister(uint32_t camera, uint32_t offset, uint32_t* value) {
  if (value == nullptr || SelectCamera(camera) == 0) return 0;
  uint32_t address = 0;
  if (!CommandAddress(camera, offset, &address)) return 0;
  return ReadQuadlet(address, value);
}

int C1394Dcam::WriteRegister(uint32_t camera, uint32_t offset, const uint32_t& value) {
  if (SelectCamera(camera) == 0) return 0;
  uint32_t address = 0;
  if (!CommandAddress(camera, offset, &address)) return 0;
  return WriteQuadlet(address, value);
}

bool C1394Dcam::LookUpFormat7Base(uint32_t camera, int32_t mode) {
  uint32_t offered = 0;
  if (ReadRegister(camera, kRegVModeInq7, &offered) == 0) return false;
  if (!BitFromTop(offered, static_cast<uint32_t>(mode))) return false;
  uint32_t base = 0;
  if (ReadRegister(camera, kRegVCsrInq7 + 4 * static_cast<uint32_t>(mode), &base) == 0) {
    return false;
  }
  m_format7Base = base;
  return true;
}

int C1394Dcam::ReadFormat7Register(uint32_t camera, int32_t mode, uint32_t offset, uint32_t* value,
                                   int32_t useCachedBase) {
  if (value == nullptr || mode < 0 || mode >= kFormat7Modes) return 0;
  if (useCachedBase == 0 && !LookUpFormat7Base(camera, mode)) return 0;
  return ReadQuadlet(kInitialRegisterSpace + 4 * m_format7Base + offset, value);
}

int C1394Dcam::WriteFormat7Register(uint32_t camera, int32_t mode, uint32_t offset,
                                    const uint32_t& value, int32_t useCachedBase) {
  if (mode < 0 || mode >= kFormat7Modes) return 0;
  if (useCachedBase == 0 && !LookUpFormat7Base(camera, mode)) return 0;
  return WriteQuadlet(kInitialRegisterSpace + 4 * m_format7Base + offset, value);
}

int C1394Dcam::ReadAdvancedRegister(uint32_t camera, uint32_t offset, uint32_t* value) {
  if (value == nullptr) return 0;
  uint32_t basic = 0;
  uint32_t block = 0;
  if (ReadRegister(camera, kRegBasicFuncInq, &basic) == 0) return 0;
  if ((basic & kAdvancedFeaturePresent) == 0) return 0;
  if (ReadRegister(camera, kRegAdvFeatureInq, &block) == 0) return 0;
  return ReadQuadlet(kInitialRegisterSpace + 4 * block + offset, value);
}

int C1394Dcam::WriteAdvancedRegister(uint32_t camera, uint32_t offset, uint32_t value) {
  uint32_t basic = 0;
  uint32_t block = 0;
  if (ReadRegister(camera, kRegBasicFuncInq, &basic) == 0) return 0;
  if ((basic & kAdvancedFeaturePresent) == 0) return 0;
  if (ReadRegister(camera, kRegAdvFeatureInq, &block) == 0) return 0;
  return WriteQuadlet(kInitialRegisterSpace + 4 * block + offset, value);
}

// --- Fixed video modes -----------------------------------------------------------

int32_t C1394Dcam::ModeWidth(int32_t videoMode) { return VideoModeTable::Width(videoMode); }

int32_t C1394Dcam::ModeHeight(int32_t videoMode) { return VideoModeTable::Height(videoMode); }

int32_t C1394Dcam::ModeColorCode(int32_t videoMode) { return VideoModeTable::Color(videoMode); }

int32_t C1394Dcam::ModeBytesPerFrame(int32_t videoMode) {
  return VideoModeTable::BytesPerFrame(videoMode);
}

int32_t C1394Dcam::ModeBytesPerPacket(int32_t videoMode, int32_t frameRate) {
  return VideoModeTable::BytesPerPacket(videoMode, frameRate);
}

bool C1394Dcam::ReadFormatAndMode(uint32_t camera, uint32_t* format, uint32_t* mode) {
  if (SelectCamera(camera) == 0) return false;
  uint32_t formatValue = 0;
  uint32_t modeValue = 0;
  if (ReadRegister(camera, kRegCurVFormat, &formatValue) == 0) return false;
  if (ReadRegister(camera, kRegCurVMode, &modeValue) == 0) return false;
  *format = Top3(formatValue);
  *mode = Top3(modeValue);
  return true;
}

uint32_t C1394Dcam::GetImageWidth(uint32_t camera) {
  uint32_t format = 0;
  uint32_t mode = 0;
  if (!ReadFormatAndMode(camera, &format, &mode)) return 0;
  if (format <= 2) return static_cast<uint32_t>(ModeWidth(static_cast<int32_t>(format * 8 + mode)));
  uint32_t size = 0;
  if (format != kFormat7 ||
      ReadFormat7Register(camera, static_cast<int32_t>(mode), kF7ImageSize, &size, 0) == 0) {
    return 0;
  }
  return High16(size);
}

uint32_t C1394Dcam::GetImageHeight(uint32_t camera) {
  uint32_t format = 0;
  uint32_t mode = 0;
  if (!ReadFormatAndMode(camera, &format, &mode)) return 0;
  if (format <= 2) {
    return static_cast<uint32_t>(ModeHeight(static_cast<int32_t>(format * 8 + mode)));
  }
  uint32_t size = 0;
  if (format != kFormat7 ||
      ReadFormat7Register(camera, static_cast<int32_t>(mode), kF7ImageSize, &size, 0) == 0) {
    return 0;
  }
  return Low16(size);
}

uint32_t C1394Dcam::GetBytesPerFrame(uint32_t camera) {
  uint32_t format = 0;
  uint32_t mode = 0;
  if (!ReadFormatAndMode(camera, &format, &mode)) return 0;
  if (format <= 2) {
    return static_cast<uint32_t>(ModeBytesPerFrame(static_cast<int32_t>(format * 8 + mode)));
  }
  uint32_t total = 0;
  if (format != kFormat7 ||
      ReadFormat7Register(camera, static_cast<int32_t>(mode), kF7TotalBytesLoInq, &total, 0) == 0) {
    return 0;
  }
  return total;
}

int32_t C1394Dcam::GetColorCode(uint32_t camera) {
  uint32_t format = 0;
  uint32_t mode = 0;
  if (!ReadFormatAndMode(camera, &format, &mode)) return kColorNone;
  if (format <= 2) return ModeColorCode(static_cast<int32_t>(format * 8 + mode));
  uint32_t coding = 0;
  if (format != kFormat7 ||
      ReadFormat7Register(camera, static_cast<int32_t>(mode), kF7ColorCodingId, &coding, 0) == 0) {
    return kColorNone;
  }
  return static_cast<int32_t>(coding >> 24);
}

uint32_t C1394Dcam::GetBytesPerPacket(uint32_t camera) {
  uint32_t format = 0;
  uint32_t mode = 0;
  if (!ReadFormatAndMode(camera, &format, &mode)) return 0;
  if (format <= 2) {
    uint32_t rate = 0;
    if (ReadRegister(camera, kRegCurVFrmRate, &rate) == 0) return 0;
    return static_cast<uint32_t>(ModeBytesPerPacket(static_cast<int32_t>(format * 8 + mode),
                                                    static_cast<int32_t>(Top3(rate))));
  }
  if (format != kFormat7) return 0;
  const auto f7 = static_cast<int32_t>(mode);
  uint32_t para = 0;
  if (ReadFormat7Register(camera, f7, kF7PacketParaInq, &para, 0) == 0) return 0;
  if (High16(para) == Low16(para)) return Low16(para);
  uint32_t inUse = 0;
  if (ReadFormat7Register(camera, f7, kF7BytePerPacket, &inUse, 0) == 0) return 0;
  return High16(inUse);
}

int C1394Dcam::ReadCameraGeometry(uint32_t camera, CameraGeometry* geometry) {
  if (geometry == nullptr) return 0;
  CameraGeometry g;
  g.width = GetImageWidth(camera);
  g.height = GetImageHeight(camera);
  g.colorCode = GetColorCode(camera);
  g.bytesPerFrame = GetBytesPerFrame(camera);
  g.bytesPerPacket = GetBytesPerPacket(camera);
  if (g.width == 0 || g.height == 0 || g.colorCode == kColorNone || g.bytesPerFrame == 0 ||
      g.bytesPerPacket == 0) {
    return 0;
  }
  uint32_t format = 0;
  uint32_t mode = 0;
  if (!ReadFormatAndMode(camera, &format, &mode)) return 0;
  if (format == kFormat7) {
    uint32_t maxSize = 0;
    uint32_t unit = 0;
    const auto m = static_cast<int32_t>(mode);
    if (ReadFormat7Register(camera, m, kF7MaxImageSizeInq, &maxSize, 0) == 0 ||
        ReadFormat7Register(camera, m, kF7UnitSizeInq, &unit, 1) == 0) {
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
  return FindTransferThread(CameraDeviceIndex(camera)) != nullptr;
}

int C1394Dcam::SetVideoMode(uint32_t camera, int32_t videoMode, int32_t frameRate) {
  if (SelectCamera(camera) == 0) return 0;
  if (IsStreaming(camera)) return 0;
  if (!VideoModeTable::IsFixedMode(videoMode) || !VideoModeTable::IsFrameRate(frameRate)) return 0;
  const auto format = static_cast<uint32_t>(videoMode / 8);
  const auto mode = static_cast<uint32_t>(videoMode % 8);
  uint32_t modes = 0;
  if (ReadRegister(camera, kRegVModeInq0 + 4 * format, &modes) == 0) return 0;
  if (!BitFromTop(modes, mode)) return 0;
  uint32_t rates = 0;
  if (ReadRegister(camera, kRegVRateInq0 + 4 * static_cast<uint32_t>(videoMode), &rates) == 0) {
    return 0;
  }
  if (!BitFromTop(rates, static_cast<uint32_t>(frameRate))) return 0;
  if (WriteRegister(camera, kRegCurVFormat, format << 29) == 0) return 0;
  if (WriteRegister(camera, kRegCurVMode, mode << 29) == 0) return 0;
  SetCurrentMode(camera, videoMode);
  if (WriteRegister(camera, kRegCurVFrmRate, static_cast<uint32_t>(frameRate) << 29) == 0) return 0;
  SetCurrentRate(camera, frameRate);
  return 1;
}

int C1394Dcam::StartTransmission(uint32_t camera) {
  const int32_t device = CameraDeviceIndex(camera);
  if (FindTransferThread(device) != nullptr)
    DcamStreams::ResetForTransmission(ThreadList(), device);
  return WriteRegister(camera, kRegIsoEn, kIsoEnOn);
}

int C1394Dcam::StopTransmission(uint32_t camera) { return WriteRegister(camera, kRegIsoEn, 0); }

// --- Format_7 ------------------------------------------------------------------------

int C1394Dcam::SetFormat7Mode(uint32_t camera, int32_t videoMode, int32_t colorCode,
                              const Rect& rect) {
  if (SelectCamera(camera) == 0) return 0;
  if (IsStreaming(camera)) return 0;
  if (!VideoModeTable::IsFormat7Mode(videoMode)) return 0;
  // A rectangle that does not fit the 16-bit fields of IMAGE_POSITION and
  // IMAGE_SIZE, or holds no pixel, would be written as some other rectangle.
  const int64_t width = static_cast<int64_t>(rect.right) - rect.left + 1;
  const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top + 1;
  if (rect.left < 0 || rect.top < 0 || rect.left > 0xFFFF || rect.top > 0xFFFF || width < 1 ||
      height < 1 || width > 0xFFFF || height > 0xFFFF) {
    return 0;
  }
  const int32_t m = videoMode - kFormat7First;
  const auto left = static_cast<uint32_t>(rect.left);
  const auto top = static_cast<uint32_t>(rect.top);
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);

  uint32_t codings = 0;
  if (ReadFormat7Register(camera, m, kF7ColorCodingInq, &codings, 0) == 0) return 0;
  if (colorCode < 0 || colorCode >= kColorNone ||
      !BitFromTop(codings, static_cast<uint32_t>(colorCode))) {
    return 0;
  }
  uint32_t unit = 0;
  if (ReadFormat7Register(camera, m, kF7UnitSizeInq, &unit, 1) == 0) return 0;
  if (High16(unit) == 0 || Low16(unit) == 0) return 0;
  if (left % High16(unit) != 0 || top % Low16(unit) != 0) return 0;
  uint32_t maxSize = 0;
  if (ReadFormat7Register(camera, m, kF7MaxImageSizeInq, &maxSize, 1) == 0) return 0;
  if (h > Low16(maxSize) || w > High16(maxSize)) return 0;

  if (WriteRegister(camera, kRegCurVFormat, kFormat7 << 29) == 0) return 0;
  if (WriteRegister(camera, kRegCurVMode, static_cast<uint32_t>(m) << 29) == 0) return 0;
  SetCurrentMode(camera, videoMode);
  if (WriteFormat7Register(camera, m, kF7ColorCodingId, static_cast<uint32_t>(colorCode) << 24,
                           1) == 0) {
    return 0;
  }
  SetCurrentRate(camera, 0);
  if (WriteFormat7Register(camera, m, kF7ImagePosition, left << 16 | (top & 0xFFFF), 1) == 0)
    return 0;
  if (WriteFormat7Register(camera, m, kF7ImageSize, w << 16 | (h & 0xFFFF), 1) == 0) return 0;
  SleepMs(kFormat7SettleMs);
  uint32_t para = 0;
  if (ReadFormat7Register(camera, m, kF7PacketParaInq, &para, 1) == 0) return 0;
  // The stream uses the largest packet the camera allows; none, or one the
  // bus cannot carry, leaves the mode unusable.
  const uint32_t largest = Low16(para);
  if (largest == 0 || largest > kMaxPacketBytes) return 0;
  if (WriteFormat7Register(camera, m, kF7BytePerPacket, largest << 16 | largest, 1) == 0) return 0;
  // Every buffer of this mode is sized from TOTAL_BYTES_LO_INQ and filled
  // from the image's pixels: a camera that announces fewer bytes than the
  // image needs must not be used.
  uint32_t total = 0;
  if (ReadFormat7Register(camera, m, kF7TotalBytesLoInq, &total, 1) == 0) return 0;
  if (!FrameHoldsImage(colorCode, w, h, total)) return 0;
  return 1;
}

// --- Features and memory channels ----------------------------------------------------

uint32_t C1394Dcam::FeatureOffset(int32_t feature) {
  return feature >= 0 && feature < kFeatureCount ? kFeatureOffsets[feature] : 0;
}

int C1394Dcam::ReadFeature(uint32_t camera, int32_t feature, uint32_t* value) {
  if (SelectCamera(camera) == 0 || FeatureOffset(feature) == 0) return 0;
  return ReadRegister(camera, FeatureOffset(feature), value);
}

int C1394Dcam::WriteFeature(uint32_t camera, int32_t feature, const uint32_t& value) {
  if (SelectCamera(camera) == 0 || FeatureOffset(feature) == 0) return 0;
  return WriteRegister(camera, FeatureOffset(feature), value);
}

int C1394Dcam::SaveMemoryChannel(uint32_t camera, uint32_t channel) {
  if (SelectCamera(camera) == 0) return 0;
  if (WriteRegister(camera, kRegMemSaveCh, channel << 28) == 0) return 0;
  return WriteRegister(camera, kRegMemorySave, kMemorySaveNow);
}

int C1394Dcam::LoadMemoryChannel(uint32_t camera, uint32_t channel) {
  if (SelectCamera(camera) == 0) return 0;
  return WriteRegister(camera, kRegCurMemCh, channel << 28);
}

// --- Stream start and frame access ---------------------------------------------------

namespace {

int32_t FrameBufferCount(uint64_t frameBytes, int32_t percent, int32_t divisor) {
  if (divisor <= 0 || percent < 1 || percent > 99 || frameBytes == 0) return 0;
  // The budget is taken with the single-precision 0.01 the count has always
  // used, so that the same memory gives the same count.
  const double fraction = static_cast<double>(percent) * static_cast<double>(0.01f);
  auto budget = static_cast<uint64_t>(static_cast<double>(AvailablePhysicalMemory()) * fraction);
  budget = std::min(budget, C1394Dcam::kFrameBufferMemoryLimit);
  return static_cast<int32_t>(budget / static_cast<uint64_t>(divisor) / frameBytes);
}

}  // namespace

int32_t C1394Dcam::ModeFrameBufferCount(int32_t videoMode, int32_t percent, int32_t divisor) {
  if (divisor <= 0 || percent < 1 || percent > 99) return 0;
  return FrameBufferCount(static_cast<uint64_t>(ModeBytesPerFrame(videoMode)), percent, divisor);
}

int32_t C1394Dcam::GetFrameBufferCount(uint32_t camera, int32_t percent, int32_t divisor) {
  if (divisor <= 0 || percent < 1 || percent > 99) return 0;
  return FrameBufferCount(GetBytesPerFrame(camera), percent, divisor);
}

int C1394Dcam::SetIsoChannelSpeed(uint32_t camera, uint32_t speedCode, uint32_t channel) {
  if (SelectCamera(camera) == 0) return 0;
  return WriteRegister(camera, kRegIsoChannelSpeed, channel << 28 | (speedCode & 3) << 24);
}

int C1394Dcam::StartCapture(uint32_t camera, uint32_t speedCode, uint32_t streamFlags,
                            int32_t bufferCount) {
  if (speedCode > 2 || bufferCount < 2) return 0;
  if (camera >= m_cameraCount || CurrentMode(camera) == -1 || CurrentRate(camera) == -1) return 0;
  const int32_t device = CameraDeviceIndex(camera);
  const int32_t mode = CurrentMode(camera);
  if (device < 0) return 0;
  if (SetIsoChannelSpeed(camera, speedCode, static_cast<uint32_t>(device)) == 0) return 0;
  const uint32_t packetBytes = GetBytesPerPacket(camera);
  const uint32_t frameBytes = GetBytesPerFrame(camera);
  if (packetBytes == 0 || frameBytes == 0) return 0;
  // Sizes the driver and the ring are given must fit the bus and each other.
  if (packetBytes > kMaxPacketBytes || frameBytes > kMaxFrameBytes) return 0;
  // Frame buffers of a fixed mode are sized from the mode table: a camera
  // that reports another mode than the one programmed must not get a ring
  // whose slots are larger than those buffers.
  if (VideoModeTable::IsFixedMode(mode) &&
      frameBytes != static_cast<uint32_t>(ModeBytesPerFrame(mode))) {
    return 0;
  }
  if (packetBytes >= frameBytes) streamFlags |= 0x10;
  uint64_t transferBytes = frameBytes;
  if (VideoModeTable::IsFormat7Mode(mode)) {
    const int32_t m = mode - kFormat7First;
    uint32_t inUse = 0;
    if (ReadFormat7Register(camera, m, kF7BytePerPacket, &inUse, 0) == 0) return 0;
    uint32_t packets = 0;
    if (High16(inUse) != 0 &&
        ReadFormat7Register(camera, m, kF7PacketPerFrameInq, &packets, 0) != 0) {
      transferBytes = static_cast<uint64_t>(High16(inUse)) * packets;
    }
    // Each read delivers transferBytes, and the ring keeps frameBytes of
    // them: a transfer shorter than the frame would leave the ring copying
    // beyond what arrived.
    if (transferBytes < frameBytes || transferBytes > kMaxFrameBytes) return 0;
    // Whoever converts a slot reads the image's pixels from it.
    if (!FrameHoldsImage(GetColorCode(camera), GetImageWidth(camera), GetImageHeight(camera),
                         frameBytes)) {
      return 0;
    }
  }
  // Every register access above selected this camera's device, which the
  // transfer thread now opens.
  if (StartReceive(device, speedCode, streamFlags, static_cast<int32_t>(packetBytes),
                   static_cast<int32_t>(transferBytes)) == 0) {
    return 0;
  }
  return StartFrameRing(device, static_cast<int32_t>(frameBytes), bufferCount, 1);
}

int C1394Dcam::EndCapture(uint32_t camera) {
  StopTransmission(camera);
  const int32_t device = CameraDeviceIndex(camera);
  if (StopReceive(device, 1) == 0) return 0;
  EndIsochTransfer(device);
  return 1;
}

int32_t C1394Dcam::WaitFrame(uint32_t camera, uint32_t timeoutMs) {
  return WaitForFrame(CameraDeviceIndex(camera), timeoutMs);
}

int32_t C1394Dcam::ReadFrame(uint32_t camera, uint8_t* destination, int32_t frameIndex) {
  return CopyFrame(CameraDeviceIndex(camera), destination, frameIndex);
}

int C1394Dcam::ReadStreamStatistics(uint32_t camera, StreamStatistics* out) const {
  if (out == nullptr || camera >= m_cameraCount) return 0;
  const std::shared_ptr<CIsochTransferThread> listed =
      ThreadList().FindShared(CameraDeviceIndex(camera));
  const auto* thread = dynamic_cast<const CDcamTransferThread*>(listed.get());
  if (thread == nullptr) return 0;
  const FrameRing& ring = thread->Ring();
  const TransferCounters counters = thread->Counters();
  StreamStatistics statistics;
  statistics.slotCount = ring.SlotCount();
  statistics.slotSize = static_cast<uint32_t>(std::max(ring.FrameBytes(), 0));
  statistics.newestSlot = ring.NewestIndex();
  statistics.framesReceived = ring.ReceivedCount();
  statistics.framesCompleted = counters.framesCompleted;
  statistics.framesDroppedNoRead = counters.framesDroppedNoRead;
  statistics.failedReads = counters.failedReads;
  *out = statistics;
  return 1;
}

int C1394Dcam::StartReceive(int32_t channel, uint32_t speedCode, uint32_t streamFlags,
                            int32_t bytesPerPacket, int32_t frameBytes) {
  if (speedCode > 2) return 0;
  SetPacketModeFlag((streamFlags & 0x10) != 0 ? 1 : 0);
  if (StartIsochTransfer(channel, 0, 1, 1 << speedCode, static_cast<int32_t>(streamFlags & 0xF),
                         bytesPerPacket, frameBytes, 1, 1) != 1) {
    return 0;
  }
  return DcamStreams::AttachReceiver(ThreadList(), channel, this);
}

int32_t C1394Dcam::StartFrameRing(int32_t channel, int32_t frameBytes, int32_t slotCount,
                                  int32_t signalAll) {
  return DcamStreams::StartFrameRing(ThreadList(), channel, frameBytes, slotCount, signalAll);
}

void C1394Dcam::SetFrameSignalling(int32_t signalAll) {
  DcamStreams::SetFrameSignalling(ThreadList(), signalAll);
}

int32_t C1394Dcam::WaitForFrame(int32_t channel, uint32_t timeoutMs) {
  return DcamStreams::WaitForFrame(ThreadList(), channel, timeoutMs);
}

int32_t C1394Dcam::CopyFrame(int32_t channel, uint8_t* destination, int32_t slot) {
  if (destination == nullptr) return -1;
  return DcamStreams::CopyFrame(ThreadList(), channel, destination, slot);
}

// --- Conversion and stills -------------------------------------------------------------

void C1394Dcam::BuildColorTables(int32_t highByteFlag, int32_t significantBits) {
  m_converter.BuildColorTables(highByteFlag, significantBits);
}

void C1394Dcam::ConvertToBgr(int32_t colorCode, uint8_t* destination, const uint8_t* source,
                             int32_t width, int32_t height) const {
  m_converter.ConvertToBgr(colorCode, destination, source, width, height);
}

bool C1394Dcam::PrepareStill(uint32_t camera, int32_t frameIndex, std::vector<uint8_t>* image,
                             int32_t* width, int32_t* height) {
  const int32_t mode = CurrentMode(camera);
  if (camera >= m_cameraCount || mode == -1) return false;
  uint32_t w = 0;
  uint32_t h = 0;
  int32_t colorCode = kColorNone;
  uint64_t frameBytes = 0;
  if (mode < kFormat7First) {
    w = static_cast<uint32_t>(ModeWidth(mode));
    h = static_cast<uint32_t>(ModeHeight(mode));
    colorCode = ModeColorCode(mode);
    frameBytes = static_cast<uint32_t>(ModeBytesPerFrame(mode));
  } else {
    w = GetImageWidth(camera);
    h = GetImageHeight(camera);
    colorCode = GetColorCode(camera);
    frameBytes = GetBytesPerFrame(camera);
  }
  if (w == 0 || h == 0 || frameBytes == 0) return false;
  // The conversion reads a whole frame of the coding at w x h: the frame the
  // camera reports must hold it, and the image must fit 32-bit sizes.
  if (!FrameHoldsImage(colorCode, w, h, frameBytes)) return false;
  const uint64_t imageBytes =
      static_cast<uint64_t>(ColorConverter::BgrStride(static_cast<int32_t>(w))) * h;
  if (imageBytes > kMaxFrameBytes) return false;
  const CDcamTransferThread* thread = DcamStreams::Find(ThreadList(), CameraDeviceIndex(camera));
  if (thread == nullptr) return false;
  // The ring copies its own slot size, which the camera may since report
  // differently; the buffer holds whichever is larger.
  const uint64_t ringBytes = static_cast<uint64_t>(std::max(thread->Ring().FrameBytes(), 0));
  try {
    std::vector<uint8_t> frame(static_cast<size_t>(std::max(frameBytes, ringBytes)));
    if (ReadFrame(camera, frame.data(), frameIndex) < 0) return false;
    image->assign(static_cast<size_t>(imageBytes), 0);
    ConvertToBgr(colorCode, image->data(), frame.data(), static_cast<int32_t>(w),
                 static_cast<int32_t>(h));
  } catch (const std::bad_alloc&) {
    image->clear();
    image->shrink_to_fit();
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

int C1394Dcam::SaveBitmap(uint32_t camera, const char* path, int32_t frameIndex) {
  if (path == nullptr) return 0;
  std::vector<uint8_t> image;
  int32_t width = 0;
  int32_t height = 0;
  if (!PrepareStill(camera, frameIndex, &image, &width, &height)) return 0;
  return BmpWriter().Write(path, image.data(), width, height) != 0 ? 1 : 0;
}

int C1394Dcam::SaveJpeg(uint32_t camera, const char* path, int32_t quality, int32_t progressive,
                        int32_t greyscale, int32_t frameIndex) {
  if (path == nullptr) return 0;
  std::vector<uint8_t> image;
  int32_t width = 0;
  int32_t height = 0;
  if (!PrepareStill(camera, frameIndex, &image, &width, &height)) return 0;
  JpegWriter writer;
  return writer.Write(path, image.data(), width, height, quality, progressive, greyscale) != 0 ? 1
                                                                                               : 0;
}

void C1394Dcam::ClearCameraTable() {
  m_cameraCount = 0;
  for (std::atomic<int32_t>& device : m_deviceIndex) device.store(-1);
  m_commandBase.fill(kNoCommandBase);
  m_currentMode.fill(-1);
  m_currentRate.fill(-1);
}

void C1394Dcam::RebuildCameraTable() {
  ClearCameraTable();
  const uint32_t devices = DeviceCount();
  for (uint32_t i = 0; i < devices && m_cameraCount < kMaxCameras; ++i) {
    const int32_t device = static_cast<int32_t>(i);
    SelectDevice(device);
    int32_t kind = kUnitKindNone;
    if (GetUnitKind(&kind) == 0 || kind != kUnitKindIidc) continue;
    const uint32_t camera = m_cameraCount;
    m_deviceIndex[camera] = device;
    uint32_t base = 0;
    if (GetUnitInfo(&base) != 0) m_commandBase[camera] = base;
    ++m_cameraCount;
  }
}

}  // namespace lumoxa
