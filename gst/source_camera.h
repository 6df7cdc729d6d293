#pragma once
// The camera as the element uses it, in lumoxa-grab's order: the driver
// backend, the bus, the camera's offer, the settings, the viewer's Connect
// and Start, the frames in the order they arrived, and the Release.
//
// Threads: the camera object, its hidden window and a client window for the
// bus notices live on a camera thread of this object's own, which serves
// them (a bus-reset notice is a send that waits for it) and runs every
// register access, connect and release; the calls below hand their work to
// it and wait. NextFrame, SetInterrupted and Resync belong to the streaming
// thread and only wait for frames and copy them, as the viewer's display
// thread does. Every wait has a bound; Close ends the thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_connection.h"
#include "camera/camera_offer.h"
#include "camera/stored_mode_check.h"
#include "gst/camera_setting_text.h"

namespace lumoxa {
class C1394Dcam;
}

namespace lumoxa::gstsrc {

struct SourceOptions {
  // The driver backend and the simulator's options, as --driver and --sim;
  // not given: the environment decides, as for the programs.
  std::string driver;
  bool driverGiven = false;
  std::string sim;
  bool simGiven = false;
  uint32_t camera = 0;
  ConnectSettings settings;
  // Ring slots; 0: as the viewer sizes the ring (settings.bufferRate's share
  // of the free memory). Fewer than kMinRingSlots are raised to it.
  uint32_t ringSlots = 0;
  // Written before the connect, in this order.
  std::vector<RegisterRequest> registers;
  std::vector<RegisterRequest> vendor;
  std::vector<FeatureRequest> features;
};

// The mode to program.
struct SourcePicture {
  StoredMode mode;
  bool format7 = false;
  Format7Placement placement;
};

// The stream as connected.
struct StreamShape {
  CameraGeometry geometry;
  uint32_t slotBytes = 0;  // bytes a ring copy writes
  int32_t slotCount = 0;
  double framePeriodMs = 0;
};

struct FrameInfo {
  int64_t number = 0;      // in this stream, from 1
  int64_t arrivalUs = -1;  // when it came back, in microseconds of the steady clock
  int64_t dropped = 0;     // frames lost since the previous one (ring or driver)
  bool discont = false;    // not the frame that follows the previous one
};

class SourceCamera {
 public:
  enum class Next { kFrame, kInterrupted, kFailed };

  // The waits for a frame, each of which also bounds an interruption.
  static constexpr uint32_t kFrameWaitMs = 100;
  // A live source keeps at most this many frames behind the newest; older
  // ones are skipped and counted as dropped.
  static constexpr int64_t kMaxBacklog = 4;
  // The backlog, the slot being filled and one to spare.
  static constexpr uint32_t kMinRingSlots = kMaxBacklog + 2;

  SourceCamera();
  ~SourceCamera();
  SourceCamera(const SourceCamera&) = delete;
  SourceCamera& operator=(const SourceCamera&) = delete;

  // Installs the driver backend (shared by every element of the process that
  // asks for the same one), attaches to the bus, finds the camera, reads its
  // offer and writes the settings. False with *error saying why; nothing is
  // left open then.
  bool Open(const SourceOptions& options, std::string* error);
  bool IsOpen() const { return m_open.load(); }
  const CameraOffer& Offer() const { return m_offer; }

  // The viewer's Connect with the picture, then Start. False with *error as
  // lumoxa-grab words it; nothing stays connected then.
  bool Connect(const SourcePicture& picture, std::string* error);
  bool IsConnected() const { return m_connected.load(); }
  // The stream's shape, for the thread that connected and the streaming
  // thread (a connect happens between their frames).
  const StreamShape& Shape() const { return m_shape; }
  // The frame period in nanoseconds (0 while not connected), for any thread.
  int64_t FramePeriodNs() const { return m_periodNs.load(); }
  // Transmission off and the stream ended.
  void Disconnect();
  // Disconnect, leave the bus, end the camera thread, give the driver back.
  void Close();

  // A setting while open (streaming or not); false with *error.
  bool ApplyFeature(const FeatureRequest& request, std::string* error);
  bool ApplyRegister(bool vendor, const RegisterRequest& request, std::string* error);

  // The next frame, copied into destination (Shape().slotBytes bytes). Waits
  // in steps of kFrameWaitMs; kInterrupted as soon as SetInterrupted(true)
  // is seen, kFailed with *error when the stream ended, a bus notice came or
  // the camera fell silent (lumoxa-grab's bound: four frame periods and a
  // second).
  Next NextFrame(uint8_t* destination, FrameInfo* info, std::string* error);
  void SetInterrupted(bool interrupted) { m_interrupted.store(interrupted); }
  // The next frame is the newest, not counted as a drop, and the silence
  // bound starts afresh (after a pause).
  void Resync() {
    m_resync.store(true);
    m_resumed.store(true);
  }

 private:
  enum Lost : int32_t { kNotLost = 0, kDeviceChange = 1, kBusReset = 2 };

  bool Call(const std::function<void()>& work);
  void RunThread();
  intptr_t OnMessage(uint32_t message, uintptr_t wparam);
  bool OpenOnThread(const SourceOptions& options, std::string* error);
  bool WriteSettings(const SourceOptions& options, std::string* error);
  bool FeatureOnThread(const FeatureRequest& request, std::string* error);
  bool ConnectOnThread(const SourcePicture& picture, std::string* error);
  std::string ExplainConnectFailure(const SourcePicture& picture, const ConnectOutcome& outcome);
  void CloseOnThread();
  // Why the stream is gone: a bus notice, or the stream ended.
  std::string EndedReason();

  std::thread m_thread;
  std::atomic<uint32_t> m_window{0};  // the camera thread's window
  std::atomic<bool> m_quit{false};
  std::atomic<bool> m_open{false};      // for setters on any thread
  std::unique_ptr<C1394Dcam> m_camera;  // made, used and destroyed on the camera thread
  bool m_driverHeld = false;
  uint32_t m_index = 0;
  ConnectSettings m_settings;
  uint32_t m_ringSlots = 0;
  CameraOffer m_offer;
  StreamShape m_shape;
  std::atomic<bool> m_connected{false};
  std::atomic<int64_t> m_periodNs{0};
  std::atomic<int32_t> m_lost{kNotLost};

  // The streaming thread's.
  std::atomic<bool> m_interrupted{false};
  std::atomic<bool> m_resync{false};
  std::atomic<bool> m_resumed{false};
  int64_t m_delivered = 0;
  int64_t m_driverDropped = 0;
  bool m_firstFrame = true;
  int64_t m_lastNewUs = 0;
  int64_t m_lastArrivalUs = 0;
};

}  // namespace lumoxa::gstsrc
