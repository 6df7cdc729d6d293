#pragma once
// The frame rate a Format_7 mode really runs at. A Format_7 camera ignores
// the frame-rate register: it sends one packet of its chosen size every bus
// cycle (8000 a second), so a frame of B bytes in packets of P bytes takes
// ceil(B / P) cycles. 320 x 240 RGB 16 in 4096-byte packets is 113 cycles,
// 70.8 fps; 1024 x 768 RGB 16 is 1152 cycles, 6.9 fps.

#include <cstdint>
#include <string>

namespace lumoxa {

class C1394Dcam;

class Format7Rate {
 public:
  // Packets (bus cycles) of one frame; 0 when either size is 0.
  static uint64_t PacketsPerFrame(uint64_t bytesPerFrame, uint32_t bytesPerPacket);
  // Frames per second; 0 when either size is 0.
  static double FramesPerSecond(uint64_t bytesPerFrame, uint32_t bytesPerPacket);

  // Before a connect: the rate of width x height pixels in a colour coding
  // when the packets are the largest the bus speed carries (what the connect
  // programs unless told otherwise). 0 for an unknown coding or an empty size.
  static double Expected(int32_t colorCode, uint32_t width, uint32_t height, uint32_t speedCode);

  // After a connect: the rate the camera's current Format_7 mode gives with
  // the frame and packet sizes it reports. 0 when it is in no Format_7 mode
  // or a register cannot be read. Reads camera registers (the user-interface
  // thread's).
  static double FromCamera(C1394Dcam& camera, uint32_t cameraIndex);

  // "70.8fps": one decimal, never the locale's decimal comma; "" for a rate
  // that is not positive.
  static std::string Text(double framesPerSecond);
};

}  // namespace lumoxa
