#pragma once
// C1394Dcam: the camera object. A bus access object that keeps a table of the
// IIDC cameras on the bus, rebuilt from each device's configuration ROM
// whenever the device list changes, and stops its streams around that.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bus/firewire_comm.h"
#include "camera/stored_mode_check.h"
#include "camera/stream_flags.h"
#include "camera/stream_statistics.h"
#include "image/color_converter.h"
#include "image/jpeg_writer.h"

namespace lumoxa {

// Register access, video modes, Format_7, features, the stream start with
// frame access, the pixel conversion and the still writers all name a camera
// by its index in the table. Every operation answers 1 for success and 0 for
// failure unless said otherwise; none shows a message or throws.
class C1394Dcam : public CFirewireComm {
 public:
  using JpegErr = ::lumoxa::JpegErr;

  // An image rectangle with inclusive right and bottom edges.
  struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = -1;
    int32_t bottom = -1;
  };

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

  // --- Register access -----------------------------------------------------

  // 1 when the camera is in the table and its device is in the device list;
  // the device is then the target of the following transactions. 0 with no
  // bus traffic otherwise.
  int SelectCamera(uint32_t camera);
  // Blocks cut at the access unit. ReadBlock answers the bytes read before the
  // first short or failed piece; WriteBlock 1 when every piece was written.
  // Neither selects a camera.
  uint32_t ReadBlock(void* destination, uint32_t bytes, uint16_t bus, uint16_t node,
                     uint16_t offsetHigh, uint32_t offsetLow);
  int WriteBlock(const void* source, uint32_t bytes, uint16_t bus, uint16_t node,
                 uint16_t offsetHigh, uint32_t offsetLow);
  // One quadlet of the IIDC command registers, in host order. A failed read
  // leaves *value as it was; a write sends a swapped copy.
  int ReadRegister(uint32_t camera, uint32_t offset, uint32_t* value);
  int WriteRegister(uint32_t camera, uint32_t offset, uint32_t value);
  // One quadlet of Format_7 mode 0..7's register block. With useCachedBase the
  // block found by the last uncached access is addressed on the device
  // selected last, with no selection and no inquiry.
  int ReadFormat7Register(uint32_t camera, int32_t mode, uint32_t offset, uint32_t* value,
                          int32_t useCachedBase);
  int WriteFormat7Register(uint32_t camera, int32_t mode, uint32_t offset, uint32_t value,
                           int32_t useCachedBase);
  // One quadlet of the vendor register block, located anew at every access.
  int ReadAdvancedRegister(uint32_t camera, uint32_t offset, uint32_t* value);
  int WriteAdvancedRegister(uint32_t camera, uint32_t offset, uint32_t value);

  // --- Fixed video modes ------------------------------------------------------

  static int32_t ModeWidth(int32_t videoMode);
  static int32_t ModeHeight(int32_t videoMode);
  static int32_t ModeColorCode(int32_t videoMode);
  static int32_t ModeBytesPerFrame(int32_t videoMode);
  static int32_t ModeBytesPerPacket(int32_t videoMode, int32_t frameRate);

  // The camera's current geometry, read from its registers at every call
  // (fixed formats from the mode table, Format_7 from the mode's block).
  // 0 on failure; GetColorCode answers kColorNone.
  uint32_t GetImageWidth(uint32_t camera);
  uint32_t GetImageHeight(uint32_t camera);
  uint32_t GetBytesPerFrame(uint32_t camera);
  int32_t GetColorCode(uint32_t camera);
  uint32_t GetBytesPerPacket(uint32_t camera);

  // Everything the stored-mode check compares: the geometry queries, and for a
  // Format_7 current mode also its maximum size and unit. 1 when every read
  // succeeded.
  int ReadCameraGeometry(uint32_t camera, CameraGeometry* geometry);

  // Programs a fixed-format mode 0..23 at a FrameRateCode. Refused before
  // any write when the camera streams or its inquiry registers do not offer
  // the mode and rate.
  int SetVideoMode(uint32_t camera, int32_t videoMode, int32_t frameRate);
  // ISO_EN on (after the stream's frame event and count are reset) and off.
  int StartTransmission(uint32_t camera);
  int StopTransmission(uint32_t camera);

  // --- Format_7 -----------------------------------------------------------------

  // Programs Format_7 mode 24..31 with a colour coding and a rectangle. Refused
  // before any write when the camera streams, the mode or coding is not
  // offered, the rectangle is empty, off the unit grid or above the maximum.
  // Fails after the writes when the camera's packet size or frame bytes do
  // not fit the image; the current mode is then already set.
  int SetFormat7Mode(uint32_t camera, int32_t videoMode, int32_t colorCode, const Rect& rect);

  // --- Features and memory channels ---------------------------------------------

  static constexpr int32_t kFeatureCount = 17;
  // FeatureIndex 0..16 to its control register; 0 for any other index.
  static uint32_t FeatureOffset(int32_t feature);
  int ReadFeature(uint32_t camera, int32_t feature, uint32_t* value);
  int WriteFeature(uint32_t camera, int32_t feature, uint32_t value);
  // MEM_SAVE_CH, then MEMORY_SAVE only when the first write succeeded.
  int SaveMemoryChannel(uint32_t camera, uint32_t channel);
  int LoadMemoryChannel(uint32_t camera, uint32_t channel);

  // --- Stream start and frame access ------------------------------------------

  // Memory for frame buffers is capped at 600 MiB.
  static constexpr uint64_t kFrameBufferMemoryLimit = 0x25800000;
  // Frame buffers of a fixed mode (or of the camera's current frame size)
  // that fit into percent (1..99) of the available physical memory, divided
  // by divisor. 0 for a bad argument or an unknown frame size.
  static int32_t ModeFrameBufferCount(int32_t videoMode, int32_t percent, int32_t divisor);
  int32_t GetFrameBufferCount(uint32_t camera, int32_t percent, int32_t divisor);
  // ISO_CHANNEL / ISO_SPEED: channel in bits 31-28, speed code in 25-24.
  int SetIsoChannelSpeed(uint32_t camera, uint32_t speedCode, uint32_t channel);
  // Writes channel and speed, starts the transfer thread and the ring of
  // bufferCount frames on the camera's device. Refused before any bus
  // traffic for a bad speed code or count or a camera without a programmed
  // mode; refused before the stream starts when the camera's packet, frame and
  // transfer sizes do not fit together, or when it reports a fixed mode whose
  // frame size is not that of the mode programmed.
  int StartCapture(uint32_t camera, uint32_t speedCode, StreamFlags flags, int32_t bufferCount);
  // ISO_EN off, then the stream stopped and ended. 0 when it never started.
  int EndCapture(uint32_t camera);
  // The newest stored slot after waiting up to timeoutMs for a frame, or -1.
  int32_t WaitFrame(uint32_t camera, uint32_t timeoutMs);
  // Ends a thread's WaitFrame at once, as a frame would: how a waiter is
  // told to stop without waiting out its time-out.
  void WakeFrameWaiter(uint32_t camera);
  // Copies a slot (-1 = the newest) into destination, which holds the ring's
  // frame bytes. The slot copied, or -1.
  int32_t ReadFrame(uint32_t camera, uint8_t* destination, int32_t frameIndex);
  // Lets `read` look at a slot (-1 = the newest) where it lies in the ring,
  // the ring's frame bytes long, with no copy; frames keep arriving in the
  // other slots meanwhile. `read` must not call back into the camera. The
  // slot read, or -1.
  int32_t ReadFrameInPlace(uint32_t camera, int32_t frameIndex,
                           const std::function<void(const uint8_t*, size_t)>& read);

  // The figures of the camera's stream; 0 with *out untouched when the camera
  // has no stream (no StartCapture, or ended).
  int ReadStreamStatistics(uint32_t camera, StreamStatistics* out) const;

  // Starts a receiving transfer thread on the selected device for a channel
  // and gives it its frame event. 1 when it runs.
  int StartReceive(int32_t channel, uint32_t speedCode, StreamFlags flags, int32_t bytesPerPacket,
                   int32_t frameBytes);
  int32_t StartFrameRing(int32_t channel, int32_t frameBytes, int32_t slotCount, int32_t signalAll);
  void SetFrameSignalling(int32_t signalAll);
  int32_t WaitForFrame(int32_t channel, uint32_t timeoutMs);
  int32_t CopyFrame(int32_t channel, uint8_t* destination, int32_t slot);

  // --- Conversion and stills ------------------------------------------------------

  void BuildColorTables(int32_t highByteFlag, int32_t significantBits);
  void ConvertToBgr(int32_t colorCode, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height) const;
  // The same pixels as top-down 32-bit rows of a window (see ColorConverter).
  void ConvertToRgb32(int32_t colorCode, uint8_t* destination, size_t destinationStride,
                      const uint8_t* source, int32_t width, int32_t height) const;
  bool HasMmx() const { return m_converter.HasMmx(); }

  // One frame of the camera's ring, converted and written as a 24-bit BMP or
  // a JPEG file. 0 and no file when the camera has no programmed mode, its
  // geometry is empty or does not fit together, or the ring has no such frame.
  int SaveBitmap(uint32_t camera, const char* path, int32_t frameIndex);
  int SaveJpeg(uint32_t camera, const char* path, int32_t quality, int32_t progressive,
               int32_t greyscale, int32_t frameIndex);

 protected:
  void ClearCameraTable();
  void RebuildCameraTable();

  uint32_t m_cameraCount = 0;
  // Read by the display thread (WaitFrame, ReadFrame) while a device change
  // rebuilds the table on the user-interface thread.
  std::array<std::atomic<int32_t>, kMaxCameras> m_deviceIndex{};
  std::array<uint32_t, kMaxCameras> m_commandBase{};
  std::array<int32_t, kMaxCameras> m_currentMode{};
  std::array<int32_t, kMaxCameras> m_currentRate{};
  uint32_t m_accessUnit = kDefaultAccessUnit;

 private:
  // The transfer threads are reached through the stream operations above;
  // only the camera object itself goes to the list.
  using CFirewireComm::ThreadList;

  // A quadlet of the selected device's initial register space, at a byte
  // offset from its start computed in 64 bits (bases the camera reports,
  // times 4, plus offsets). 0, with nothing sent, for a quadlet that does not
  // lie wholly inside the register space: such an address would wrap to one
  // below the block it was meant for.
  int ReadQuadlet(uint64_t spaceOffset, uint32_t* value);
  int WriteQuadlet(uint64_t spaceOffset, uint32_t value);
  // The camera's command base plus offset, or false when the table has none
  // for it.
  bool CommandAddress(uint32_t camera, uint32_t offset, uint64_t* spaceOffset) const;
  // The vendor block's quadlet offset from ADV_FEATURE_INQ, when
  // BASIC_FUNC_INQ says the camera has one; located anew at every access.
  bool LookUpVendorBlock(uint32_t camera, uint32_t* block);
  // Format_7 block base (a quadlet offset) of a mode, from V_CSR_INQ_7_m.
  bool LookUpFormat7Base(uint32_t camera, int32_t mode);
  // The mode the camera reports in CUR_V_FORMAT and CUR_V_MODE, read once for
  // all the geometry it takes. For a Format_7 mode the block base is looked
  // up as well, so that the block's registers are then read at the cached
  // base (on the camera's device, selected by the reads).
  struct ReportedMode {
    uint32_t format = 0;
    uint32_t mode = 0;
    bool IsFixed() const;
    bool IsFormat7() const;
    int32_t FixedModeCode() const;  // format x 8 + mode
    int32_t Format7Mode() const { return static_cast<int32_t>(mode); }
  };
  bool ReadReportedMode(uint32_t camera, ReportedMode* reported);
  // The geometry of a reported mode: the fixed modes from the mode table,
  // Format_7 from the mode's block. 0 (kColorNone) when a read fails or the
  // format is neither.
  uint32_t ImageWidth(uint32_t camera, const ReportedMode& reported);
  uint32_t ImageHeight(uint32_t camera, const ReportedMode& reported);
  uint32_t BytesPerFrame(uint32_t camera, const ReportedMode& reported);
  int32_t ColorCodeOf(uint32_t camera, const ReportedMode& reported);
  uint32_t BytesPerPacket(uint32_t camera, const ReportedMode& reported);
  bool IsStreaming(uint32_t camera);
  // The BGR image of one ring frame (bottom-up rows of BgrStride(width)).
  bool PrepareStill(uint32_t camera, int32_t frameIndex, std::vector<uint8_t>* image,
                    int32_t* width, int32_t* height);

  // Quadlet offset of the Format_7 block that the last uncached access found;
  // one value for the whole object.
  uint32_t m_format7Base = 0;
  ColorConverter m_converter;
};

}  // namespace lumoxa
