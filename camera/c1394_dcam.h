#pragma once
// C1394Dcam: the camera object. A bus access object that keeps a table of the
// IIDC cameras on the bus, rebuilt from each device's configuration ROM
// whenever the device list changes, and stops its streams around that.

#include <array>
#include <cstdint>
#include <memory>

#include "bus/firewire_comm.h"

namespace lumoxa {

class C1394Dcam : public CFirewireComm {
 public:
  // Room in the camera table; the device list is smaller, so it never fills.
  static constexpr uint32_t kMaxCameras = 64;
  // A camera whose command base could not be read keeps this one.
  static constexpr uint32_t kNoCommandBase = 0xFFFFFFFFu;
  static constexpr uint32_t kDefaultAccessUnit = 4;

  C1394Dcam();
  ~C1394Dcam() override;

  // The base behaviour (copy the list, post to the clients), then every
  // stream is stopped and the camera table is rebuilt: each device whose unit
  // is an IIDC camera becomes the next camera. The last device examined stays
  // selected.
  intptr_t OnDeviceListChanged(WParam wparam, LParam lparam) override;
  // Posts the bus reset to the clients; streams and table stay as they are.
  intptr_t OnBusReset(WParam wparam, LParam lparam) override;
  // A CDcamTransferThread.
  std::unique_ptr<CIsochTransferThread> CreateTransferThread() override;

  // Stops every stream, then leaves the bus.
  void CloseBus();
  // The number of cameras in the table (kind 2 = IIDC, the only kind kept).
  uint32_t GetCameraCount(int32_t kind = kUnitKindIidc) const;

  // Per-camera entries; a camera index outside the table answers -1
  // (kNoCommandBase for the base) and setters ignore it.
  int32_t CameraDeviceIndex(uint32_t camera) const;
  uint32_t CameraCommandBase(uint32_t camera) const;
  int32_t CurrentMode(uint32_t camera) const;
  void SetCurrentMode(uint32_t camera, int32_t videoModeCode);
  int32_t CurrentRate(uint32_t camera) const;
  void SetCurrentRate(uint32_t camera, int32_t frameRateCode);

  // Largest byte count of one asynchronous transaction (4 to 128).
  uint32_t AccessUnit() const { return m_accessUnit; }
  void SetAccessUnit(uint32_t bytes) { m_accessUnit = bytes; }

  // 0 when no thread exists for the channel; else clears its continuous flag,
  // stops its transfer and returns 1.
  int StopReceive(int32_t channel, int32_t keepOpen);
  // Stops and ends every transfer thread (keeping the handles open only while
  // the table holds a camera) and empties the list.
  void StopAllStreams();

 protected:
  void ClearCameraTable();
  void RebuildCameraTable();

  uint32_t m_cameraCount = 0;
  std::array<int32_t, kMaxCameras> m_deviceIndex{};
  std::array<uint32_t, kMaxCameras> m_commandBase{};
  std::array<int32_t, kMaxCameras> m_currentMode{};
  std::array<int32_t, kMaxCameras> m_currentRate{};
  uint32_t m_accessUnit = kDefaultAccessUnit;
};

}  // namespace lumoxa
