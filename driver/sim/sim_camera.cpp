/*
 * Answers bus reads and writes from a set of simulated registers, and derives from them both the
 * isochronous stream description and the picture settings. An access passes CheckAccess, is split
 * into quadlets that Locate assigns to the command, Format_7 or vendor space, and then goes to the
 * handler for that space. After a successful write UpdateTalk recomputes the stream description,
 * which CurrentTalk hands out as a cached copy. Register state is guarded by m_mutex; the private
 * helpers that touch it take no lock themselves. Rendering has a mutex of its own and works on a
 * snapshot of the settings.
 */
#include "driver/sim/sim_camera.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa::sim {

namespace {

using iidc::kAdvFeatureInq;
using iidc::kBasicFuncInq;
using iidc::kBit31;
using iidc::kCurMemCh;
using iidc::kCurVFormat;
using iidc::kCurVFrmRate;
using iidc::kCurVMode;
using iidc::kFeatureControl;
using iidc::kFeatureHiInq;
using iidc::kFeatureInq;
using iidc::kFeatureLoInq;
using iidc::kFormat7;
using iidc::kInitialize;
using iidc::kIsoChannel;
using iidc::kIsoEn;
using iidc::kMemorySave;
using iidc::kMemSaveCh;
using iidc::kVCsrInq7;
using iidc::kVFormatInq;
using iidc::kVModeErrorStatus;
using iidc::kVModeInq0;
using iidc::kVRateInq0;

constexpr uint32_t kFeatureSlotsBytes = iidc::kFeatureSlots * 4;
constexpr uint64_t kCycleNs = 125000;  // one isochronous cycle

// FEATURE_HI_INQ: the features this camera has (brightness, auto exposure,
// sharpness, white balance, saturation, gamma, shutter, gain, trigger).
constexpr uint32_t kFeatureHi =
    iidc::BitFromTop(iidc::kBrightness) | iidc::BitFromTop(iidc::kAutoExposure) |
    iidc::BitFromTop(iidc::kSharpness) | iidc::BitFromTop(iidc::kWhiteBalance) |
    iidc::BitFromTop(iidc::kSaturation) | iidc::BitFromTop(iidc::kGamma) |
    iidc::BitFromTop(iidc::kShutter) | iidc::BitFromTop(iidc::kGain) |
    iidc::BitFromTop(iidc::kTriggerMode);
// Positions count from the top bit: 0xF7 sets 0 to 3 and 5 to 7, 0x88 sets 8 and 12. The assertion
// catches a change to the list or to the slot numbers.
static_assert(kFeatureHi == 0xF7880000u);
// The command_regs_base entry of a camera that announces a base where
// nothing answers.
constexpr uint32_t kBogusBaseQuadlets = 0xFFFFFFu;
// The knee point the camera chooses for itself in automatic mode (10-bit level).
constexpr uint32_t kAutoKneePoint = 768;

// The code is format * 8 + mode. The range test has to come first because it guards the table
// index; a width of 0 marks a code inside the table that has no mode.
bool FixedModeOffered(uint32_t code) {
  return code < iidc::kFixedModeCount && iidc::kFixedModes[code].width != 0;
}

// Stores each quadlet big-endian, as it travels on the bus. With oversized set, zero bytes pad the
// result up to kOversizedRomBytes after the real entries.
std::vector<uint8_t> ToBytes(std::initializer_list<uint32_t> quadlets, bool oversized) {
  std::vector<uint8_t> bytes(quadlets.size() * 4);
  size_t offset = 0;
  for (uint32_t q : quadlets) {
    StoreBe32(bytes.data(), offset, q);
    offset += 4;
  }
  if (oversized) {
    bytes.resize(kOversizedRomBytes, 0);
  }
  return bytes;
}

}  // namespace

// m_features is initialised from m_config because config has already been moved from; this works
// since m_config is declared first. The presets are not written here: ApplyPresets has to be
// called separately.
SimCamera::SimCamera(CameraConfig config)
    : m_config(std::move(config)), m_features(m_config.onePushDelayMs) {
  const Format7Quirks quirks{m_config.zeroUnitSize, m_config.zeroPacketUnit,
                             m_config.shortTotalBytes};
  // Each mode starts at one of the viewer's Format_7 sizes, in RGB 16.
  static constexpr uint32_t kStartSize[kFormat7Modes][2] = {
      {320, 240}, {640, 480}, {800, 600}, {1024, 768}};
  // The modes are built in index order, since Locate's mode number indexes m_format7 directly.
  // Raising kFormat7Modes without adding sizes would leave zero-filled entries in kStartSize.
  for (const auto& size : kStartSize) {
    m_format7.emplace_back(size[0], size[1], 6, quirks);
  }
  m_talk = ComputeTalk();
  // UpdateTalk carries this number on and raises it with each change, so the starting state is
  // generation 1.
  m_talk.generation = 1;
}

std::vector<uint8_t> SimCamera::UnitDirectory() const {
  switch (m_config.romShape) {
    case RomShape::kEmpty:
      return {};
    case RomShape::kShort:
      return ToBytes({iidc::kUnitSpecIdEntry}, false);
    // Normal and oversized ROMs hold the same three entries and differ in the padding alone.
    default:
      return ToBytes({iidc::kUnitSpecIdEntry, iidc::kUnitSwVersionKey | iidc::kUnitVersionIidc102,
                      iidc::kUnitDependentDirectoryEntry},
                     m_config.romShape == RomShape::kOversized);
  }
}

std::vector<uint8_t> SimCamera::UnitDependentDirectory() const {
  if (m_config.romShape == RomShape::kEmpty) {
    return {};
  }
  // The entry counts quadlets, so a command base of 0xF00000 bytes is announced as 0x3C0000. The
  // value is ORed below the key in the top byte and so has to fit in 24 bits.
  const uint32_t base = m_config.bogusCommandBase ? kBogusBaseQuadlets : m_config.commandBase / 4;
  return ToBytes({iidc::kCommandRegsBaseKey | base, iidc::kUnitSubSwVersionEntry},
                 m_config.romShape == RomShape::kOversized);
}

uint64_t SimCamera::CommandAddress(uint32_t offset) const {
  return iidc::kRegisterSpace + m_config.commandBase + offset;
}

uint32_t SimCamera::Format7BlockOffset(int mode) const {
  return m_config.commandBase + kFormat7Area + kFormat7Stride * static_cast<uint32_t>(mode);
}

uint64_t SimCamera::Format7Address(int mode, uint32_t offset) const {
  return iidc::kRegisterSpace + Format7BlockOffset(mode) + offset;
}

uint64_t SimCamera::VendorAddress(uint32_t offset) const {
  return iidc::kRegisterSpace + m_config.commandBase + kVendorArea + offset;
}

// An injected clock replaces the steady clock, which lets the one-push delay run on simulated
// time.
CameraFeatures::TimePoint SimCamera::Now() const {
  return m_config.clock ? m_config.clock() : std::chrono::steady_clock::now();
}

// Maps an offset to a space, or to kNone when it lies below the command base, in a gap, or in a
// block this configuration lacks. A kCommand result does not mean that the register exists;
// ReadCommand and IsWritable decide that.
SimCamera::Target SimCamera::Locate(uint32_t spaceOffset) const {
  Target target;
  if (spaceOffset < m_config.commandBase) {
    return target;
  }
  const uint32_t rel = spaceOffset - m_config.commandBase;
  if (rel < kFormat7Area) {
    target.space = Target::kCommand;
    target.offset = rel;
  } else if (m_config.hasFormat7 && rel < kFormat7Area + kFormat7Stride * kFormat7Modes) {
    const uint32_t inArea = rel - kFormat7Area;
    // Each mode owns a 0x100 stride but answers in the first 0x80 bytes. An offset of 0x1208 gives
    // inArea 0x208, so mode 2, register 0x08; 0x1280 falls in the gap and stays kNone.
    if (inArea % kFormat7Stride < iidc::kF7BlockBytes) {
      target.space = Target::kFormat7;
      target.mode = static_cast<int>(inArea / kFormat7Stride);
      target.offset = inArea % kFormat7Stride;
    }
  } else if (m_config.hasVendorBlock && rel >= kVendorArea &&
             rel < kVendorArea + CameraFeatures::kVendorSlots * 4) {
    target.space = Target::kVendor;
    target.offset = rel - kVendorArea;
  }
  return target;
}

// Alignment, the extent of the initial register space and the injected faults.
bool SimCamera::CheckAccess(uint64_t address, uint32_t length, Access access) const {
  if (length == 0 || length % 4 != 0 || address % 4 != 0) {
    return false;
  }
  // The first test keeps the subtraction in the second from wrapping below zero. The sum is
  // 64-bit, so a large length cannot wrap it either.
  if (address < iidc::kRegisterSpace ||
      address - iidc::kRegisterSpace + length > iidc::kRegisterSpaceBytes) {
    return false;
  }
  const bool inject = access == Access::kRead ? m_config.failRead : m_config.failWrite;
  if (inject) {
    const uint64_t faultAddress = CommandAddress(
        access == Access::kRead ? m_config.failReadOffset : m_config.failWriteOffset);
    // A block that merely covers the faulty register fails as a whole. With the fault at offset
    // 0x60C, a 16-byte access from 0x600 is refused, while a 12-byte one ends just before it and
    // passes.
    if (faultAddress >= address && faultAddress < address + length) {
      return false;
    }
  }
  return true;
}

bool SimCamera::ReadBlock(uint64_t address, uint8_t* out, uint32_t length) {
  std::lock_guard lock(m_mutex);
  // No timer runs here: one-push state is brought up to date when a block access or a scene query
  // passes in the current time. It comes before CheckAccess, so a refused access does it too.
  m_features.FinishOnePush(Now());
  if (!CheckAccess(address, length, Access::kRead)) {
    return false;
  }
  const uint32_t first = static_cast<uint32_t>(address - iidc::kRegisterSpace);
  // The values are collected first and stored in out after the last one has succeeded, so a
  // refused read leaves the caller's buffer untouched.
  std::vector<uint32_t> values(length / 4);
  for (uint32_t i = 0; i < values.size(); ++i) {
    if (!ReadQuadlet(Locate(first + 4 * i), values[i])) {
      return false;
    }
  }
  for (uint32_t i = 0; i < values.size(); ++i) {
    StoreBe32(out, 4 * i, values[i]);
  }
  return true;
}

bool SimCamera::WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) {
  std::lock_guard lock(m_mutex);
  m_features.FinishOnePush(Now());
  if (!CheckAccess(address, length, Access::kWrite)) {
    return false;
  }
  const uint32_t first = static_cast<uint32_t>(address - iidc::kRegisterSpace);
  // Every quadlet is checked before the first is written, which makes the block all or nothing.
  // Merging the two loops would leave a partial write behind when a later register is refused.
  for (uint32_t i = 0; i < length / 4; ++i) {
    if (!IsWritable(Locate(first + 4 * i))) {
      return false;
    }
  }
  for (uint32_t i = 0; i < length / 4; ++i) {
    WriteQuadlet(Locate(first + 4 * i), LoadBe32(data, 4 * i));
  }
  // Runs once after the whole block, so setting format, mode and rate together raises the
  // generation at most once.
  UpdateTalk();
  return true;
}

// Goes straight to Locate without CheckAccess, so an injected write fault does not hit the
// presets. They are applied in list order, and a later preset for the same register wins.
bool SimCamera::ApplyPresets(uint32_t* badOffset) {
  std::lock_guard lock(m_mutex);
  for (const PresetRegister& preset : m_config.presets) {
    const uint32_t area = preset.space == PresetRegister::Space::kVendor ? kVendorArea : 0;
    // The sum is formed in 64 bits, so a large preset offset cannot wrap round to a valid
    // register. Anything past the register space becomes an empty Target, which IsWritable
    // refuses.
    const uint64_t spaceOffset = uint64_t{m_config.commandBase} + area + preset.offset;
    const Target target = spaceOffset < iidc::kRegisterSpaceBytes
                              ? Locate(static_cast<uint32_t>(spaceOffset))
                              : Target{};
    const bool inVendorBlock =
        preset.space != PresetRegister::Space::kVendor || target.space == Target::kVendor;
    if (!inVendorBlock || !IsWritable(target)) {
      *badOffset = preset.offset;
      return false;
    }
    WriteQuadlet(target, preset.value);
  }
  UpdateTalk();
  return true;
}

bool SimCamera::ReadQuadlet(const Target& target, uint32_t& value) const {
  switch (target.space) {
    case Target::kCommand:
      return ReadCommand(target.offset, value);
    case Target::kFormat7:
      return m_format7[target.mode].Read(target.offset, SpeedCode(), value);
    case Target::kVendor:
      return m_features.ReadVendor(target.offset, value);
    default:
      return false;
  }
}

// Register ranges are tested first and single registers in the switch. Inside an inquiry range an
// unsupported format or mode reads as 0; an offset that matches nothing returns false and fails
// the whole block read.
bool SimCamera::ReadCommand(uint32_t offset, uint32_t& value) const {
  if (offset >= kVModeInq0 && offset < kVModeInq0 + 8 * 4) {
    const uint32_t format = (offset - kVModeInq0) / 4;
    value = 0;
    if (format <= 2) {
      for (uint32_t mode = 0; mode < 8; ++mode) {
        if (FixedModeOffered(format * 8 + mode)) {
          // Mode 0 is the top bit. Mode 2 of format 1 is code 10 in the table and sets 0x20000000
          // in the second register.
          value |= kBit31 >> mode;
        }
      }
    } else if (format == kFormat7 && m_config.hasFormat7) {
      for (int mode = 0; mode < kFormat7Modes; ++mode) {
        value |= kBit31 >> mode;
      }
    }
    return true;
  }
  if (offset >= kVRateInq0 && offset < kVCsrInq7) {
    // The registers lie eight per format, so the quadlet index is already the fixed mode code:
    // byte 0x28 of the range gives 10, format 1 mode 2. A rate is offered where its packet size is
    // not zero.
    const uint32_t code = (offset - kVRateInq0) / 4;
    value = 0;
    if (code < iidc::kFixedModeCount) {
      for (int rate = 0; rate < iidc::kFrameRateCount; ++rate) {
        if (iidc::kFixedModes[code].quadletsPerPacket[rate] != 0) {
          value |= kBit31 >> rate;
        }
      }
    }
    return true;
  }
  if (offset >= kVCsrInq7 && offset < kVCsrInq7 + 8 * 4) {
    const int mode = static_cast<int>((offset - kVCsrInq7) / 4);
    // Hosts get the block position in quadlets from the start of the register space. With a
    // command base of 0xF00000, mode 2 sits at 0xF01200 and reads as 0x3C0480.
    value = m_config.hasFormat7 && mode < kFormat7Modes ? Format7BlockOffset(mode) / 4 : 0;
    return true;
  }
  if (offset >= kFeatureInq && offset < kFeatureInq + kFeatureSlotsBytes) {
    return m_features.ReadInquiry((offset - kFeatureInq) / 4, value);
  }
  if (offset >= kFeatureControl && offset < kFeatureControl + kFeatureSlotsBytes) {
    return m_features.ReadControl((offset - kFeatureControl) / 4, value);
  }
  switch (offset) {
    case kInitialize:
      // INITIALIZE reads back as 0 because the reset is finished within the write itself.
      value = 0;
      return true;
    case kVFormatInq:
      // The constant sets the top three bits, for formats 0 to 2.
      value = 0xE0000000u | (m_config.hasFormat7 ? kBit31 >> kFormat7 : 0);
      return true;
    case kBasicFuncInq:
      value = (m_config.hasVendorBlock ? iidc::kBasicFuncAdvancedFeature : 0) |
              CameraFeatures::kMemoryChannels;
      return true;
    case kFeatureHiInq:
      value = kFeatureHi;
      return true;
    case kFeatureLoInq:
      value = 0;
      return true;
    case kAdvFeatureInq:
      value = m_config.hasVendorBlock ? (m_config.commandBase + kVendorArea) / 4 : 0;
      return true;
    case kCurVFrmRate:
      value = m_video.frameRate;
      return true;
    case kCurVMode:
      value = m_video.mode;
      return true;
    case kCurVFormat:
      value = m_video.format;
      return true;
    case kIsoChannel:
      value = m_video.isoChannelSpeed;
      return true;
    case kIsoEn:
      value = m_video.isoEnable;
      return true;
    case kMemorySave:
      value = 0;
      return true;  // a save completes at once
    case kMemSaveCh:
      value = m_video.memSaveChannel;
      return true;
    case kCurMemCh:
      value = m_video.currentMemChannel;
      return true;
    case kVModeErrorStatus:
      // Worked out at each read from the current registers, so it needs no update when one of them
      // changes.
      value = VideoModeValid() ? 0 : kBit31;
      return true;
    default:
      return false;
  }
}

// Has to be asked before WriteQuadlet, which silently drops unknown command offsets and cannot
// report failure. Registers missing from the list, such as the inquiry ones and
// VMODE_ERROR_STATUS, are read-only.
bool SimCamera::IsWritable(const Target& target) const {
  switch (target.space) {
    case Target::kCommand: {
      const uint32_t offset = target.offset;
      if (offset >= kFeatureControl && offset < kFeatureControl + kFeatureSlotsBytes) {
        return CameraFeatures::IsFeatureSlot((offset - kFeatureControl) / 4);
      }
      return offset == kInitialize || offset == kCurVFrmRate || offset == kCurVMode ||
             offset == kCurVFormat || offset == kIsoChannel || offset == kIsoEn ||
             offset == kMemorySave || offset == kMemSaveCh || offset == kCurMemCh;
    }
    case Target::kFormat7:
      return CameraFormat7::IsWritable(target.offset);
    case Target::kVendor:
      return CameraFeatures::IsVendorRegister(target.offset);
    default:
      return false;
  }
}

void SimCamera::WriteQuadlet(const Target& target, uint32_t value) {
  switch (target.space) {
    case Target::kCommand:
      WriteCommand(target.offset, value);
      break;
    case Target::kFormat7:
      m_format7[target.mode].Write(target.offset, value, SpeedCode());
      break;
    case Target::kVendor:
      m_features.WriteVendor(target.offset, value, Now());
      break;
    default:
      break;
  }
}

void SimCamera::WriteCommand(uint32_t offset, uint32_t value) {
  // This relies on IsWritable having passed the offset: the registers in the switch all lie below
  // the feature controls, so whatever is left from here up is a feature slot.
  if (offset >= kFeatureControl) {
    m_features.WriteControl((offset - kFeatureControl) / 4, value, Now());
    return;
  }
  switch (offset) {
    case kInitialize:
      if (value & kBit31) {
        m_features.RestoreFactory();
        m_video.currentMemChannel = 0;
      }
      break;
    case kCurVFrmRate:
      m_video.frameRate = value & iidc::kCodeFieldMask;
      break;
    case kCurVMode:
      m_video.mode = value & iidc::kCodeFieldMask;
      break;
    case kCurVFormat:
      m_video.format = value & iidc::kCodeFieldMask;
      break;
    case kIsoChannel:
      m_video.isoChannelSpeed = value & iidc::kIsoChannelFields;
      // The new speed has to be stored before this loop, because SpeedCode() reads it from
      // m_video. Each Format_7 mode is told, not just the selected one.
      for (CameraFormat7& mode : m_format7) {
        mode.OnSpeedChange(SpeedCode());
      }
      break;
    case kIsoEn:
      m_video.isoEnable = value & kBit31;
      break;
    case kMemorySave:
      if (value & kBit31) {
        // The target channel is the top four bits of MEM_SAVE_CH, so a host has to write that
        // register before it triggers the save.
        m_features.SaveChannel(m_video.memSaveChannel >> 28);
      }
      break;
    case kMemSaveCh:
      m_video.memSaveChannel = value & iidc::kMemoryChannelMask;
      break;
    case kCurMemCh:
      // The register follows a successful load; if LoadChannel refuses the channel, CUR_MEM_CH
      // keeps the previous one.
      if (m_features.LoadChannel(iidc::MemoryChannelField(value))) {
        m_video.currentMemChannel = value & iidc::kMemoryChannelMask;
      }
      break;
    default:
      break;
  }
}

bool SimCamera::VideoModeValid() const {
  const uint32_t format = m_video.format >> 29;
  const uint32_t mode = m_video.mode >> 29;
  if (format <= 2) {
    // The codes sit in the top three bits, so a register value of 0x60000000 means 3. The order of
    // the tests below matters: the mode and rate checks guard the table indexes that follow them.
    const uint32_t code = format * 8 + mode;
    const uint32_t rate = m_video.frameRate >> 29;
    // A packet larger than the ISO speed carries cannot be sent.
    return FixedModeOffered(code) && rate < iidc::kFrameRateCount &&
           iidc::kFixedModes[code].quadletsPerPacket[rate] != 0 &&
           4 * iidc::kFixedModes[code].quadletsPerPacket[rate] <=
               IsochBandwidth::MaxPayload(static_cast<uint32_t>(SpeedCode()));
  }
  if (format == kFormat7) {
    return m_config.hasFormat7 && mode < kFormat7Modes && m_format7[mode].GeometryValid() &&
           m_format7[mode].PacketsPerFrame() != 0;
  }
  return false;
}

// With an invalid mode the packet and frame fields keep their IsoTalk defaults, while channel and
// speed are still filled in.
IsoTalk SimCamera::ComputeTalk() const {
  IsoTalk talk;
  talk.channel = static_cast<int>(m_video.isoChannelSpeed >> 28);
  talk.speedCode = SpeedCode();
  const bool valid = VideoModeValid();
  if (valid) {
    const uint32_t format = m_video.format >> 29;
    const uint32_t mode = m_video.mode >> 29;
    if (format == kFormat7) {
      const CameraFormat7& f7 = m_format7[mode];
      talk.bytesPerPacket = f7.BytesPerPacket();
      talk.packetsPerFrame = f7.PacketsPerFrame();
      const uint64_t frameBytes = static_cast<uint64_t>(talk.bytesPerPacket) * talk.packetsPerFrame;
      talk.frameBytes = static_cast<uint32_t>(std::min<uint64_t>(frameBytes, 0xFFFFFFFFu));
      // One packet goes out per cycle, so 480 packets take 60 ms. kCycleNs is 64-bit, which
      // matters from about 34,000 packets, where the product no longer fits in 32 bits.
      talk.framePeriodNs = talk.packetsPerFrame * kCycleNs;
    } else {
      const iidc::FixedMode& fixed = iidc::kFixedModes[format * 8 + mode];
      const uint32_t rate = m_video.frameRate >> 29;
      talk.bytesPerPacket = fixed.quadletsPerPacket[rate] * 4;
      talk.frameBytes =
          static_cast<uint32_t>(iidc::CodingImageBytes(fixed.colorCode, fixed.width, fixed.height));
      // Rounds up so that a partly filled last packet counts: 1000 bytes in 300-byte packets need
      // 4. VideoModeValid has already ruled out a packet size of 0, which would divide by zero
      // here.
      talk.packetsPerFrame = (talk.frameBytes + talk.bytesPerPacket - 1) / talk.bytesPerPacket;
      talk.framePeriodNs = iidc::FramePeriodNs(static_cast<int>(rate));
    }
  }
  // The two-bit speed field can also hold 3, which is above S400; the camera then stays silent
  // even with ISO_EN set.
  talk.talking = valid && (m_video.isoEnable & kBit31) != 0 &&
                 talk.speedCode <= static_cast<int>(iidc::kSpeedS400);
  return talk;
}

// Has to run after register writes, since CurrentTalk returns the cached copy. The generation
// rises when any other field differs, so rewriting a register with the same value leaves it alone.
void SimCamera::UpdateTalk() {
  IsoTalk talk = ComputeTalk();
  talk.generation = m_talk.generation;
  const bool same =
      talk.talking == m_talk.talking && talk.channel == m_talk.channel &&
      talk.speedCode == m_talk.speedCode && talk.bytesPerPacket == m_talk.bytesPerPacket &&
      talk.packetsPerFrame == m_talk.packetsPerFrame && talk.frameBytes == m_talk.frameBytes &&
      talk.framePeriodNs == m_talk.framePeriodNs;
  if (!same) {
    ++talk.generation;
  }
  m_talk = talk;
}

IsoTalk SimCamera::CurrentTalk() const {
  std::lock_guard lock(m_mutex);
  return m_talk;
}

// Starts from the SceneSettings defaults and overrides a feature when IsManualOn accepts it, so
// one that is off or automatic leaves the default picture value in place.
SceneSettings SimCamera::SceneFromRegisters() const {
  SceneSettings s;
  if (VideoModeValid()) {
    const uint32_t format = m_video.format >> 29;
    const uint32_t mode = m_video.mode >> 29;
    if (format == kFormat7) {
      s.colorCode = m_format7[mode].ColorCode();
      s.width = m_format7[mode].Width();
      s.height = m_format7[mode].Height();
    } else {
      const iidc::FixedMode& fixed = iidc::kFixedModes[format * 8 + mode];
      s.colorCode = fixed.colorCode;
      s.width = fixed.width;
      s.height = fixed.height;
    }
  }
  using F = CameraFeatures;
  auto value = [&](F::Feature f) { return m_features.Control(f) & 0xFFFu; };
  if (m_features.IsManualOn(iidc::kBrightness)) {
    s.brightness = value(iidc::kBrightness);
  }
  if (m_features.IsManualOn(iidc::kGain)) {
    s.gain = value(iidc::kGain);
  }
  if (m_features.IsManualOn(iidc::kShutter)) {
    s.shutter = value(iidc::kShutter);
  }
  if (m_features.IsManualOn(iidc::kSaturation)) {
    s.saturation = value(iidc::kSaturation);
  }
  if (m_features.IsManualOn(iidc::kWhiteBalance)) {
    s.whiteBalanceRed = value(iidc::kWhiteBalance);
    // Both gains share one register: 0x456 in the low twelve bits is red and 0x123 in the next
    // twelve is blue when those bits read 0x123456.
    s.whiteBalanceBlue = (m_features.Control(iidc::kWhiteBalance) >> 12) & 0xFFFu;
  }
  if (m_features.IsManualOn(iidc::kGamma)) {
    s.gamma = value(iidc::kGamma);
  }
  if (m_config.hasVendorBlock) {
    constexpr uint32_t kOn = iidc::kControlOn;
    const uint32_t knee = m_features.Vendor(vendor::kKnee);
    if ((knee & kOn) != 0) {
      // Automatic: the camera keeps its own point, three quarters up.
      s.kneePoint =
          (knee & iidc::kControlAuto) != 0 ? kAutoKneePoint : 4 * (knee & vendor::kLowByteField);
    }
    const uint32_t gate = m_features.Vendor(vendor::kWhiteGate);
    const uint32_t disp = m_features.Vendor(vendor::kWhiteGateDisp) & iidc::kControlValue;
    // The gate is drawn when it is switched on and its display register holds exactly 1; otherwise
    // its position is not passed on.
    if ((gate & kOn) != 0 && disp == 1) {
      s.whiteGateShown = true;
      s.whiteGateH = (gate >> vendor::kHighByteShift) & vendor::kLowByteField;
      s.whiteGateV = gate & vendor::kLowByteField;
    }
    s.masking = (m_features.Vendor(vendor::kMasking) & kOn) != 0;
    // The colour values are copied even with masking off; s.masking carries the switch.
    for (uint32_t i = 0; i < vendor::kMaskingColours; ++i) {
      s.maskingSaturation[i] =
          m_features.Vendor(vendor::kMaskingSatFirst + 4 * i) & vendor::kLowByteField;
      s.maskingHue[i] = m_features.Vendor(vendor::kMaskingHueFirst + 4 * i) & vendor::kLowByteField;
    }
    s.colourBars = (m_features.Vendor(vendor::kBar) & kOn) != 0;
    s.negative = (m_features.Vendor(vendor::kNega) & kOn) != 0;
    const uint32_t black = m_features.Vendor(vendor::kBlackBalance);
    if (black & kOn) {
      // Blue sits in bits 12 to 19 and red in bits 0 to 7.
      s.blackBalanceBlue = (black >> 12) & 0xFFu;
      s.blackBalanceRed = black & 0xFFu;
    }
  }
  return s;
}

SceneSettings SimCamera::CurrentSceneSettings() {
  std::lock_guard lock(m_mutex);
  m_features.FinishOnePush(Now());
  return SceneFromRegisters();
}

// CurrentSceneSettings takes and releases m_mutex before the render lock is taken, so drawing does
// not hold up register access. A write that arrives meanwhile shows in a later frame.
void SimCamera::RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) {
  const SceneSettings settings = CurrentSceneSettings();
  std::lock_guard lock(m_renderMutex);
  m_scene.Render(settings, frame, out, length);
}

}  // namespace lumoxa::sim
