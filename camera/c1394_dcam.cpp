// C1394Dcam: construction, the camera table and its per-camera entries. The
// operations live by area in c1394_dcam_registers.cpp, _modes.cpp,
// _format7.cpp, _features.cpp, _stream.cpp and _stills.cpp.

#include "camera/c1394_dcam.h"

#include "stream/dcam_transfer_thread.h"

namespace lumoxa {

// Builds and guards the camera table, a set of parallel arrays in which one index names the same
// camera throughout. A device list change refreshes the base's list, stops the streams and then
// refills the table. Unfilled entries hold sentinels, so a lookup past the last camera gives the
// same answer as an index out of range.
C1394Dcam::C1394Dcam() {
  ClearCameraTable();
  m_converter.BuildColorTables(1, 16);
}

C1394Dcam::~C1394Dcam() { StopAllStreams(); }

intptr_t C1394Dcam::OnDeviceListChanged(WParam wparam, LParam lparam) {
  CFirewireComm::OnDeviceListChanged(wparam, lparam);
  // Streams stop while the table still describes the old bus: StopAllStreams decides from it
  // whether handles stay open, so clearing first would change that choice.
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

uint32_t C1394Dcam::GetCameraCount([[maybe_unused]] int32_t kind) const { return m_cameraCount; }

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
  if (camera < kMaxCameras) {
    m_currentMode[camera] = videoModeCode;
  }
}

int32_t C1394Dcam::CurrentRate(uint32_t camera) const {
  return camera < kMaxCameras ? m_currentRate[camera] : -1;
}

void C1394Dcam::SetCurrentRate(uint32_t camera, int32_t frameRateCode) {
  if (camera < kMaxCameras) {
    m_currentRate[camera] = frameRateCode;
  }
}

void C1394Dcam::ClearCameraTable() {
  m_cameraCount = 0;
  for (std::atomic<int32_t>& device : m_deviceIndex) {
    device.store(-1);
  }
  m_commandBase.fill(kNoCommandBase);
  m_currentMode.fill(-1);
  m_currentRate.fill(-1);
}

void C1394Dcam::RebuildCameraTable() {
  ClearCameraTable();
  const uint32_t devices = DeviceCount();
  for (uint32_t i = 0; i < devices && m_cameraCount < kMaxCameras; ++i) {
    const int32_t device = static_cast<int32_t>(i);
    // GetUnitKind and GetUnitInfo take no device argument and answer for the selected one, so each
    // pass has to select first.
    SelectDevice(device);
    int32_t kind = kUnitKindNone;
    if (GetUnitKind(&kind) == 0 || kind != kUnitKindIidc) {
      // Skipping without counting keeps camera indices dense: with another unit at device 0 and
      // cameras at 1 and 2, camera 0 maps to device 1 and camera 1 to device 2.
      continue;
    }
    const uint32_t camera = m_cameraCount;
    m_deviceIndex[camera] = device;
    uint32_t base = 0;
    if (GetUnitInfo(&base) != 0) {
      m_commandBase[camera] = base;
    }
    ++m_cameraCount;
  }
}

}  // namespace lumoxa
