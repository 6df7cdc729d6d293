#include "camera/c1394_dcam.h"

#include <vector>

#include "stream/dcam_transfer_thread.h"

namespace lumoxa {

C1394Dcam::C1394Dcam() { ClearCameraTable(); }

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
  return camera < kMaxCameras ? m_deviceIndex[camera] : -1;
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

void C1394Dcam::ClearCameraTable() {
  m_cameraCount = 0;
  m_deviceIndex.fill(-1);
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
