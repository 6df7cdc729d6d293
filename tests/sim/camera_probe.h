#pragma once
// Register access to a SimCamera in host-order quadlets, the way the program
// sees them after its byte swap, and a pixel decoder that follows the
// program's conversion of the seven codings (16-bit samples shifted by 2).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "driver/sim/sim_camera.h"
#include "platform/byte_order.h"

namespace lumoxa::sim::testing {

class CameraProbe {
 public:
  explicit CameraProbe(SimCamera& camera) : m_camera(camera) {}

  std::optional<uint32_t> Read(uint64_t address) {
    uint8_t bytes[4];
    if (!m_camera.ReadBlock(address, bytes, 4)) return std::nullopt;
    return LoadBe32(bytes);
  }
  bool Write(uint64_t address, uint32_t value) {
    uint8_t bytes[4];
    StoreBe32(bytes, 0, value);
    return m_camera.WriteBlock(address, bytes, 4);
  }
  std::optional<uint32_t> Command(uint32_t offset) { return Read(m_camera.CommandAddress(offset)); }
  bool SetCommand(uint32_t offset, uint32_t value) {
    return Write(m_camera.CommandAddress(offset), value);
  }
  std::optional<uint32_t> Format7(int mode, uint32_t offset) {
    return Read(m_camera.Format7Address(mode, offset));
  }
  bool SetFormat7(int mode, uint32_t offset, uint32_t value) {
    return Write(m_camera.Format7Address(mode, offset), value);
  }
  std::optional<uint32_t> Vendor(uint32_t offset) { return Read(m_camera.VendorAddress(offset)); }
  bool SetVendor(uint32_t offset, uint32_t value) {
    return Write(m_camera.VendorAddress(offset), value);
  }

  // Programs a fixed mode (VideoModeCode 0..23) and rate the way SetVideoMode does.
  void SetFixedMode(int code, int rate) {
    SetCommand(0x608, static_cast<uint32_t>(code / 8) << 29);
    SetCommand(0x604, static_cast<uint32_t>(code % 8) << 29);
    SetCommand(0x600, static_cast<uint32_t>(rate) << 29);
  }
  // Programs Format_7 mode m the way SetFormat7Mode does.
  void SetFormat7Mode(int mode, int colorCode, uint32_t width, uint32_t height) {
    SetCommand(0x608, 0xE0000000u);
    SetCommand(0x604, static_cast<uint32_t>(mode) << 29);
    SetFormat7(mode, 0x10, static_cast<uint32_t>(colorCode) << 24);
    SetFormat7(mode, 0x08, 0);
    SetFormat7(mode, 0x0C, (width << 16) | height);
    uint32_t largest = Format7(mode, 0x40).value_or(0) & 0xFFFF;
    SetFormat7(mode, 0x44, (largest << 16) | largest);
  }

 private:
  SimCamera& m_camera;
};

// A clock the test moves by hand.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return m_now; }
  void Advance(std::chrono::milliseconds ms) { m_now += ms; }
  std::function<std::chrono::steady_clock::time_point()> Function() {
    return [this] { return Now(); };
  }

 private:
  std::chrono::steady_clock::time_point m_now{};
};

struct Rgb {
  int r;
  int g;
  int b;
};

// Pixel `index` (raster order) of a raw frame, converted as the program does.
inline Rgb DecodePixel(int colorCode, const uint8_t* data, uint64_t index) {
  auto clamp = [](int x) { return x < 0 ? 0 : (x > 65280 ? 255 : x >> 8); };
  auto yuv = [&](int y, int u, int v) {
    return Rgb{clamp(256 * y + 359 * (v - 128)), clamp(256 * y - 88 * (u - 128) - 183 * (v - 128)),
               clamp(256 * y + 454 * (u - 128))};
  };
  switch (colorCode) {
    case 0:
      return yuv(data[index], 128, 128);
    case 1: {
      const uint8_t* g = data + 6 * (index / 4);
      static constexpr int kY[4] = {1, 2, 4, 5};
      return yuv(g[kY[index % 4]], g[0], g[3]);
    }
    case 2: {
      const uint8_t* g = data + 4 * (index / 2);
      return yuv(g[1 + 2 * (index % 2)], g[0], g[2]);
    }
    case 3: {
      const uint8_t* g = data + 3 * index;
      return yuv(g[1], g[0], g[2]);
    }
    case 4: {
      const uint8_t* g = data + 3 * index;
      return {g[0], g[1], g[2]};
    }
    case 5: {
      int v = (LoadBe16(data, 2 * index) >> 2) & 0xFF;
      return {v, v, v};
    }
    default: {
      const uint8_t* g = data + 6 * index;
      return {(LoadBe16(g, 0) >> 2) & 0xFF, (LoadBe16(g, 2) >> 2) & 0xFF,
              (LoadBe16(g, 4) >> 2) & 0xFF};
    }
  }
}

}  // namespace lumoxa::sim::testing
