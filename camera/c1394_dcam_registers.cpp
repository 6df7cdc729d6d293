// C1394Dcam: register access. Every camera register is one quadlet of the
// initial register space, read and written in pieces of at most the access
// unit with the transactions of CFirewireComm.

#include <algorithm>

#include "camera/c1394_dcam.h"
#include "platform/byte_order.h"
#include "protocol/iidc_registers.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

using iidc::HasBitFromTop;
using iidc::kAdvFeatureInq;
using iidc::kBasicFuncAdvancedFeature;
using iidc::kBasicFuncInq;
using iidc::kFormat7Modes;
using iidc::kRegisterSpaceBytes;
using iidc::kRegisterSpaceHigh;
using iidc::kRegisterSpaceLow;
using iidc::kVCsrInq7;
using iidc::kVModeInq7;
using iidc::Low16;

// Maps the camera index to its device and makes that device the current one; 0 means the selection
// was refused. ReadQuadlet and WriteQuadlet take no camera argument, so the access goes wherever
// the last successful selection pointed.
int C1394Dcam::SelectCamera(uint32_t camera) {
  if (camera >= m_cameraCount || camera >= kMaxCameras) {
    return 0;
  }
  const int32_t device = m_deviceIndex[camera].load();
  if (device < 0 || static_cast<uint32_t>(device) >= DeviceCount()) {
    return 0;
  }
  return SelectDevice(device);
}

// Returns the bytes that arrived in full pieces, so a caller must compare the result with the size
// it asked for. With a unit of 4, a 10-byte read goes out as 4, 4 and 2; if the second piece comes
// back short, the result is 4 and the rest is not tried.
uint32_t C1394Dcam::ReadBlock(void* destination, uint32_t bytes, uint16_t bus, uint16_t node,
                              uint16_t offsetHigh, uint32_t offsetLow) {
  if (destination == nullptr) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(destination);
  // A unit of 0 would make each chunk 0 bytes long, and done would never reach bytes.
  const uint32_t unit = std::max<uint32_t>(m_accessUnit, 1);
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t chunk = std::min(bytes - done, unit);
    if (AsyncRead(out + done, chunk, bus, node, offsetHigh, offsetLow + done) != chunk) {
      break;
    }
    done += chunk;
  }
  return done;
}

// Reports success only for the whole block. After a 0, pieces sent before the failing one have
// already been written and are not undone. A size of 0 sends nothing and returns 1.
int C1394Dcam::WriteBlock(const void* source, uint32_t bytes, uint16_t bus, uint16_t node,
                          uint16_t offsetHigh, uint32_t offsetLow) {
  if (source == nullptr) {
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(source);
  const uint32_t unit = std::max<uint32_t>(m_accessUnit, 1);
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t chunk = std::min(bytes - done, unit);
    if (AsyncWrite(in + done, chunk, bus, node, offsetHigh, offsetLow + done) == 0) {
      return 0;
    }
    done += chunk;
  }
  return 1;
}

namespace {

// The register space's low offset of a quadlet at spaceOffset, or false when
// the quadlet reaches beyond the space.
bool SpaceAddress(uint64_t spaceOffset, uint32_t* offsetLow) {
  // The quadlet size is taken from the limit rather than added to spaceOffset, where a huge offset
  // could wrap. The narrowing to 32 bits below relies on this check.
  if (spaceOffset > kRegisterSpaceBytes - sizeof(uint32_t)) {
    return false;
  }
  *offsetLow = kRegisterSpaceLow + static_cast<uint32_t>(spaceOffset);
  return true;
}

}  // namespace

// Needs the right device to be selected beforehand. The node number is asked for on each access,
// because a bus reset can renumber the nodes. *value changes only when 1 is returned.
int C1394Dcam::ReadQuadlet(uint64_t spaceOffset, uint32_t* value) {
  uint32_t offsetLow = 0;
  if (!SpaceAddress(spaceOffset, &offsetLow)) {
    return 0;
  }
  const uint32_t node = GetNodeNumber(0);
  // A failed node query must never turn into a transaction to the broadcast node.
  if (Low16(node) == kNodeNumberFailed) {
    return 0;
  }
  // The quadlet travels with its most significant byte first. Collecting it here keeps an
  // incomplete read out of *value; bytes 00 00 02 80 become 640.
  uint8_t bytes[4] = {};
  if (ReadBlock(bytes, sizeof bytes, kLocalBus, static_cast<uint16_t>(node), kRegisterSpaceHigh,
                offsetLow) != sizeof bytes) {
    return 0;
  }
  *value = LoadBe32(bytes);
  return 1;
}

int C1394Dcam::WriteQuadlet(uint64_t spaceOffset, uint32_t value) {
  uint32_t offsetLow = 0;
  if (!SpaceAddress(spaceOffset, &offsetLow)) {
    return 0;
  }
  const uint32_t node = GetNodeNumber(0);
  if (Low16(node) == kNodeNumberFailed) {
    return 0;
  }
  uint8_t bytes[4];
  StoreBe32(bytes, 0, value);
  return WriteBlock(bytes, sizeof bytes, kLocalBus, static_cast<uint16_t>(node), kRegisterSpaceHigh,
                    offsetLow);
}

// The sum is formed in 64 bits, so a large base plus offset cannot wrap back into the register
// space before SpaceAddress judges it.
bool C1394Dcam::CommandAddress(uint32_t camera, uint32_t offset, uint64_t* spaceOffset) const {
  // A camera whose ROM gave no command base has no known register address;
  // guessing one would write to whatever answers there.
  const uint32_t base = CameraCommandBase(camera);
  if (base == kNoCommandBase) {
    return false;
  }
  *spaceOffset = uint64_t{base} + offset;
  return true;
}

// The selection comes first: it rejects a bad camera index and sets the device whose node
// ReadQuadlet then asks for.
int C1394Dcam::ReadRegister(uint32_t camera, uint32_t offset, uint32_t* value) {
  if (value == nullptr || SelectCamera(camera) == 0) {
    return 0;
  }
  uint64_t address = 0;
  if (!CommandAddress(camera, offset, &address)) {
    return 0;
  }
  return ReadQuadlet(address, value);
}

int C1394Dcam::WriteRegister(uint32_t camera, uint32_t offset, uint32_t value) {
  if (SelectCamera(camera) == 0) {
    return 0;
  }
  uint64_t address = 0;
  if (!CommandAddress(camera, offset, &address)) {
    return 0;
  }
  return WriteQuadlet(address, value);
}

// Fills m_format7Base, the one cached base shared by all cameras and modes. A failed lookup leaves
// the previous base in place, so the cache may be used only after a successful lookup for the same
// camera and mode.
bool C1394Dcam::LookUpFormat7Base(uint32_t camera, int32_t mode) {
  uint32_t offered = 0;
  if (ReadRegister(camera, kVModeInq7, &offered) == 0) {
    return false;
  }
  // Mode 0 is the most significant bit, so mode 2 is offered when 0x20000000 is set.
  if (!HasBitFromTop(offered, static_cast<uint32_t>(mode))) {
    return false;
  }
  uint32_t base = 0;
  if (ReadRegister(camera, kVCsrInq7 + 4 * static_cast<uint32_t>(mode), &base) == 0) {
    return false;
  }
  m_format7Base = base;
  return true;
}

// A nonzero useCachedBase skips both the lookup and the camera selection inside it: the access
// then goes to the currently selected device at the last base found, whatever camera and mode say.
int C1394Dcam::ReadFormat7Register(uint32_t camera, int32_t mode, uint32_t offset, uint32_t* value,
                                   int32_t useCachedBase) {
  if (value == nullptr || mode < 0 || mode >= kFormat7Modes) {
    return 0;
  }
  if (useCachedBase == 0 && !LookUpFormat7Base(camera, mode)) {
    return 0;
  }
  // The base counts quadlets and the offset counts bytes: base 0x100 with offset 8 gives 0x408.
  // The 64-bit product keeps a large base from wrapping.
  return ReadQuadlet(4 * uint64_t{m_format7Base} + offset, value);
}

int C1394Dcam::WriteFormat7Register(uint32_t camera, int32_t mode, uint32_t offset, uint32_t value,
                                    int32_t useCachedBase) {
  if (mode < 0 || mode >= kFormat7Modes) {
    return 0;
  }
  if (useCachedBase == 0 && !LookUpFormat7Base(camera, mode)) {
    return 0;
  }
  return WriteQuadlet(4 * uint64_t{m_format7Base} + offset, value);
}

// Nothing is cached here, so each advanced access first costs two register reads, which also
// select the camera for the quadlet access that follows.
bool C1394Dcam::LookUpVendorBlock(uint32_t camera, uint32_t* block) {
  uint32_t basic = 0;
  if (ReadRegister(camera, kBasicFuncInq, &basic) == 0) {
    return false;
  }
  // Without this feature bit the block register is not consulted, and the advanced access fails.
  if ((basic & kBasicFuncAdvancedFeature) == 0) {
    return false;
  }
  return ReadRegister(camera, kAdvFeatureInq, block) != 0;
}

int C1394Dcam::ReadAdvancedRegister(uint32_t camera, uint32_t offset, uint32_t* value) {
  uint32_t block = 0;
  if (value == nullptr || !LookUpVendorBlock(camera, &block)) {
    return 0;
  }
  return ReadQuadlet(4 * uint64_t{block} + offset, value);
}

int C1394Dcam::WriteAdvancedRegister(uint32_t camera, uint32_t offset, uint32_t value) {
  uint32_t block = 0;
  if (!LookUpVendorBlock(camera, &block)) {
    return 0;
  }
  return WriteQuadlet(4 * uint64_t{block} + offset, value);
}

}  // namespace lumoxa
