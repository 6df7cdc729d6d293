#pragma once
// The simulated Lumoxa camera: an IIDC unit with honest inquiry registers,
// Format_7 modes 0 to 3, the standard features and memory channels, the
// vendor register block, and an isochronous talker that sends the test scene.
//
// Address map (byte offsets in the initial register space 0xFFFF F000 0000,
// B = the command base of the configuration):
//   B + 0x000 .. 0x88C   command registers (only those listed in sim_camera.cpp)
//   B + 0x1000 + 0x100 m Format_7 block of mode m (0..3), 0x80 bytes
//   B + 0x2000           vendor register block, 0x104 bytes
// Every access must be quadlet-aligned, a whole number of quadlets, and lie
// in registers the camera has; a read of an address it does not implement,
// and a write to an address it does not implement or to a read-only
// (inquiry) register, is refused as a whole (false, nothing written). Block
// accesses over several registers are fine.
//
// INITIALIZE and a load of memory channel 0 restore the factory features and
// vendor registers. Video format, mode, rate, the Format_7 blocks, ISO
// channel/speed and ISO_EN are not part of the memory channels and stay as
// they are, so a stream keeps running across them.
//
// The camera sends while ISO_EN is set and the programmed format, mode and
// rate (or the Format_7 geometry) are valid, with packets no larger than the
// ISO speed carries; VMODE_ERROR_STATUS (0x628) flags any other combination.

#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/sim/camera_config.h"
#include "driver/sim/camera_features.h"
#include "driver/sim/camera_format7.h"
#include "driver/sim/sim_node.h"
#include "driver/sim/test_scene.h"

namespace lumoxa::sim {

class SimCamera : public SimNode {
 public:
  static constexpr uint32_t kFormat7Area = 0x1000;  // from the command base
  static constexpr uint32_t kFormat7Stride = 0x100;
  static constexpr uint32_t kVendorArea = 0x2000;  // from the command base
  static constexpr int kFormat7Modes = 4;

  explicit SimCamera(CameraConfig config = {});

  std::vector<uint8_t> UnitDirectory() const override;
  std::vector<uint8_t> UnitDependentDirectory() const override;
  bool ReadBlock(uint64_t address, uint8_t* out, uint32_t length) override;
  bool WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) override;
  IsoTalk CurrentTalk() const override;
  void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) override;
  void OnBusReset() override {}

  const CameraConfig& Config() const { return m_config; }
  // Bus addresses of a command register, a Format_7 register and a vendor register.
  uint64_t CommandAddress(uint32_t offset) const;
  uint64_t Format7Address(int mode, uint32_t offset) const;
  uint64_t VendorAddress(uint32_t offset) const;
  // Writes the configuration's preset registers. False (with the offset of
  // the first one in *badOffset) when the camera has no writable register
  // there; the presets before it stay written.
  bool ApplyPresets(uint32_t* badOffset);
  // What the scene is drawn from right now.
  SceneSettings CurrentSceneSettings();

 private:
  // The command registers the camera keeps itself (host-order values).
  struct VideoState {
    uint32_t frameRate = 3u << 29;        // CUR_V_FRM_RATE: 15 fps
    uint32_t mode = 3u << 29;             // CUR_V_MODE
    uint32_t format = 0;                  // CUR_V_FORMAT: Format_0 (640 x 480 YUV 4:2:2)
    uint32_t isoChannelSpeed = 2u << 24;  // ISO_CHANNEL / ISO_SPEED: channel 0, S400
    uint32_t isoEnable = 0;               // ISO_EN
    uint32_t memSaveChannel = 0;          // MEM_SAVE_CH
    uint32_t currentMemChannel = 0;       // CUR_MEM_CH
  };

  enum class Access { kRead, kWrite };
  // Where an offset of the initial register space lands.
  struct Target {
    enum Space { kNone, kCommand, kFormat7, kVendor } space = kNone;
    uint32_t offset = 0;  // within the space
    int mode = 0;         // Format_7 mode
  };

  Target Locate(uint32_t spaceOffset) const;
  bool CheckAccess(uint64_t address, uint32_t length, Access access) const;
  bool ReadQuadlet(const Target& target, uint32_t& value) const;
  bool ReadCommand(uint32_t offset, uint32_t& value) const;
  bool IsWritable(const Target& target) const;
  void WriteQuadlet(const Target& target, uint32_t value);
  void WriteCommand(uint32_t offset, uint32_t value);
  int SpeedCode() const { return static_cast<int>((m_video.isoChannelSpeed >> 24) & 3); }
  bool VideoModeValid() const;
  void UpdateTalk();
  IsoTalk ComputeTalk() const;
  CameraFeatures::TimePoint Now() const;
  SceneSettings SceneFromRegisters() const;
  uint32_t Format7BlockOffset(int mode) const;  // from the initial register space

  const CameraConfig m_config;

  mutable std::mutex m_mutex;  // every register below
  VideoState m_video;
  CameraFeatures m_features;
  std::vector<CameraFormat7> m_format7;
  IsoTalk m_talk;

  std::mutex m_renderMutex;  // the scene's cache
  TestScene m_scene;
};

}  // namespace lumoxa::sim
