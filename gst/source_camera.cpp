/*
 * Runs one camera on a thread of its own and hands its frames to a streaming caller. Open starts
 * that thread; settings, connects and releases are then closures that Call sends to its window and
 * waits for. NextFrame stays on its caller's thread: it waits for a frame, reads the ring's
 * counters, picks a slot and copies it out. The two threads meet in atomics, where m_lost and
 * m_connected tell NextFrame that the stream is gone. Open comes first, then Connect, then
 * NextFrame, and Close undoes however much of this was reached.
 */
#include "gst/source_camera.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>

#include "bus/firewire_comm.h"
#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "camera/connect_failure_reason.h"
#include "camera/feature_control.h"
#include "camera/format7_rate.h"
#include "camera/stream_statistics.h"
#include "camera/video_mode_table.h"
#include "driver/driver_install.h"
#include "platform/message_window.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa::gstsrc {

namespace {

// The texts the programs use.
constexpr const char* kInitFailed = CameraConnection::kInitFailedMessage;
constexpr const char* kDeviceChangeNotice = "The notice of device change was detected.";
constexpr const char* kBusResetNotice = "The notice of busreset was detected.";

// The camera thread's own message: run the work its wparam points to.
constexpr uint32_t kMsgRun = kMsgUser + 1;
// The client window's notice numbers: device list changed, and + 1 bus reset.
constexpr uint32_t kNoticeMessage = WM_DCAM_DEVICECHANGE;
// Bounds one wait of the camera thread's loop, so m_quit is looked at again even when no message
// comes.
constexpr uint32_t kLoopWaitMs = 100;
// A camera that sends nothing for this many frame periods, plus the margin,
// has stopped (lumoxa-grab's bound).
constexpr double kStallPeriods = 4;
// At 15 fps the period is 66.7 ms, so the bound is 4 * 66.7 + 1000 = 1267 ms; at 60 fps the margin
// is nearly all of it.
constexpr double kStallMarginMs = 1000;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A FrameRateCode's rate as fps text: "1.875" to "60".
std::string RateText(int32_t frameRate) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", VideoModeTable::FramesPerSecond(frameRate));
  return text;
}

// The steady clock does not jump when the time of day is set, so differences between two readings
// can be used as durations.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The driver backend is the process's: every element that asks for the same
// one shares it, and the last to close takes it away.
class DriverShare {
 public:
  // The first user installs the driver; later ones are only counted, and only if they ask for the
  // same driver and simulator. A failed install leaves the count at 0, so the next caller tries
  // again.
  static bool Acquire(const SourceOptions& options, std::string* error) {
    // Held during the install too: a second element waits here until the first one's attempt has
    // succeeded or failed.
    const std::lock_guard<std::mutex> lock(Mutex());
    State& s = Get();
    // An option that was not given is marked by the byte 1, which keeps it apart from one that
    // was. Driver "a" without a simulator makes the key "a", line feed, byte 1.
    const std::string key = (options.driverGiven ? options.driver : "\x01") + '\n' +
                            (options.simGiven ? options.sim : "\x01");
    if (s.users > 0) {
      if (key != s.key) {
        *error =
            "another lumoxasrc of this process uses a different driver or simulator; the "
            "process has one bus";
        return false;
      }
      ++s.users;
      return true;
    }
    // Laid out like a program's argv, with a name in the first place. The pointers borrow the
    // strings of options, which outlive the call.
    std::vector<const char*> args = {"lumoxasrc"};
    if (options.driverGiven) {
      args.insert(args.end(), {"--driver", options.driver.c_str()});
    }
    if (options.simGiven) {
      args.insert(args.end(), {"--sim", options.sim.c_str()});
    }
    if (!InstallDriverFromOptions(static_cast<int>(args.size()), args.data(), error)) {
      return false;
    }
    s.key = key;
    s.users = 1;
    return true;
  }
  // Only the call that takes the count from 1 to 0 uninstalls; a call at 0 changes nothing.
  static void Release() {
    const std::lock_guard<std::mutex> lock(Mutex());
    State& s = Get();
    if (s.users > 0 && --s.users == 0) {
      UninstallDriver();
    }
  }

 private:
  struct State {
    int users = 0;
    std::string key;
  };
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static State& Get() {
    static State state;
    return state;
  }
};

}  // namespace

SourceCamera::SourceCamera() = default;

// Destroying a std::thread that is still joinable ends the process, so the camera thread has to be
// joined first.
SourceCamera::~SourceCamera() { Close(); }

// Returns after work has run on the camera thread, which is why the address of the caller's
// function object can be passed and closures may capture locals by reference. False means there is
// no window and work did not run.
bool SourceCamera::Call(const std::function<void()>& work) {
  const WindowHandle window = m_window.load();
  if (window == 0) {
    return false;
  }
  MessageWindows::Send(window, kMsgRun, reinterpret_cast<WParam>(&work), 0);
  return true;
}

// CloseOnThread sets m_quit from inside Pump, so the loop ends as soon as that pump returns.
void SourceCamera::RunThread() {
  while (!m_quit.load()) {
    MessageWindows::WaitForMessages(kLoopWaitMs);
    MessageWindows::Pump();
  }
}

// Closures and bus notices both arrive here on the camera thread, so a release for a notice cannot
// run in parallel with a connect or a setting.
intptr_t SourceCamera::OnMessage(uint32_t message, uintptr_t wparam) {
  if (message == kMsgRun) {
    (*reinterpret_cast<const std::function<void()>*>(wparam))();
    return 1;
  }
  // The viewer's answer to a bus notice while connected: release the camera
  // at once; the streaming thread then reports it.
  if ((message == kNoticeMessage || message == kNoticeMessage + 1) && m_connected.load()) {
    // The cause is stored before the release, so a streaming thread that finds its stream ended
    // can already read why. Once m_connected is false a further notice is ignored and the first
    // cause stays.
    m_lost.store(message == kNoticeMessage ? kDeviceChange : kBusReset);
    CameraConnection::Release(*m_camera, m_index);
    m_connected.store(false);
  }
  return 0;
}

// Opening again closes the earlier session first. The thread and its window must exist before
// OpenOnThread can be sent to them.
bool SourceCamera::Open(const SourceOptions& options, std::string* error) {
  if (m_thread.joinable()) {
    Close();
  }
  m_quit.store(false);
  // The thread uses this local by reference. Open does not return before it has either joined the
  // thread or had a closure answered by its message loop, and both come after set_value.
  std::promise<WindowHandle> made;
  std::future<WindowHandle> window = made.get_future();
  m_thread = std::thread([this, &made] {
    const WindowHandle w =
        MessageWindows::Create([this](WindowHandle, uint32_t message, WParam wparam, LParam) {
          return OnMessage(message, wparam);
        });
    // Set even when the window is 0, or Open would wait on the future forever.
    made.set_value(w);
    if (w == 0) {
      return;
    }
    RunThread();
    MessageWindows::Destroy(w);
  });
  m_window.store(window.get());
  if (m_window.load() == 0) {
    m_thread.join();
    *error = kInitFailed;
    return false;
  }
  bool opened = false;
  Call([&] { opened = OpenOnThread(options, error); });
  // A failed step may leave the driver held or the bus attached; Close takes back whatever was
  // reached.
  if (!opened) {
    Close();
  }
  m_open.store(opened);
  return opened;
}

// Returns at the first failing step without cleaning up. m_driverHeld and m_camera record how far
// it got, and CloseOnThread goes by them.
bool SourceCamera::OpenOnThread(const SourceOptions& options, std::string* error) {
  if (!DriverShare::Acquire(options, error)) {
    return false;
  }
  m_driverHeld = true;
  m_index = options.camera;
  m_settings = options.settings;
  // 0 stays 0 and leaves the ring as Connect sizes it. Otherwise the minimum is 4 + 2 = 6: a
  // request for 3 becomes 6, and 10 stays 10.
  m_ringSlots = options.ringSlots == 0 ? 0 : std::max(options.ringSlots, kMinRingSlots);
  m_camera = std::make_unique<C1394Dcam>();
  if (!m_camera->InitializeBus()) {
    *error = kInitFailed;
    return false;
  }
  MessageWindows::Pump();
  m_camera->RegisterClientWindow(m_window.load(), kNoticeMessage);
  m_camera->SetAccessUnit(C1394Dcam::kDefaultAccessUnit);
  const uint32_t cameras = m_camera->GetCameraCount();
  if (cameras == 0) {
    *error = CameraConnection::Message(ConnectResult::kNoCamera);
    return false;
  }
  // Indices count from 0: with two cameras, index 2 is refused and the text says "0 to 1". The
  // count cannot be 0 here, so the subtraction does not wrap.
  if (m_index >= cameras) {
    *error = "there is no camera " + std::to_string(m_index) + ": the bus has " +
             std::to_string(cameras) + (cameras == 1 ? " camera" : " cameras") + " (0 to " +
             std::to_string(cameras - 1) + ")";
    return false;
  }
  // Has to precede the settings: WriteSettings checks vendor writes and features against this
  // offer.
  m_offer = CameraOfferReader::Read(*m_camera, m_index);
  if (!m_offer.readable) {
    *error = std::string(CameraConnection::Message(ConnectResult::kModeFailed)) +
             " (the camera's inquiry registers could not be read)";
    return false;
  }
  return WriteSettings(options, error);
}

// Stops at the first failure, and the writes made before it stay in the camera. ApplyRegister
// comes through here as well, with a list of one.
bool SourceCamera::WriteSettings(const SourceOptions& options, std::string* error) {
  for (const RegisterRequest& w : options.registers) {
    if (!m_camera->WriteRegister(m_index, w.offset, w.value)) {
      *error = "writing command register " + Hex(w.offset) + " failed";
      return false;
    }
  }
  for (const RegisterRequest& w : options.vendor) {
    if (!m_offer.vendorBlock) {
      *error = "the camera has no vendor register block (vendor " + Hex(w.offset) + ")";
      return false;
    }
    if (!m_camera->WriteAdvancedRegister(m_index, w.offset, w.value)) {
      *error = "writing vendor register " + Hex(w.offset) + " failed";
      return false;
    }
  }
  for (const FeatureRequest& f : options.features) {
    if (!FeatureOnThread(f, error)) {
      return false;
    }
  }
  return true;
}

// The range check comes first because the feature number indexes the offer's array. A request the
// offer does not allow is then refused before any register is touched.
bool SourceCamera::FeatureOnThread(const FeatureRequest& request, std::string* error) {
  if (request.feature < 0 || request.feature >= CameraOffer::kFeatureCount) {
    *error = "unknown feature";
    return false;
  }
  const FeatureOffer& offer = m_offer.features[static_cast<size_t>(request.feature)];
  const std::string refused = CameraSettingText::Refuse(request, offer);
  if (!refused.empty()) {
    *error = refused;
    return false;
  }
  const char* name = CameraSettingText::FeatureName(request.feature);
  const FeatureControl control(m_camera.get(), m_index);
  // The closure gets the control word that was read and returns the one to write, so the new word
  // is built on the camera's current state.
  switch (control.Modify(request.feature, [&](iidc::ControlWord word) {
    return CameraSettingText::Compose(request, offer, word);
  })) {
    case FeatureControl::ModifyResult::kWritten:
      return true;
    case FeatureControl::ModifyResult::kReadFailed:
      *error = std::string("reading ") + name + " failed";
      return false;
    case FeatureControl::ModifyResult::kWriteFailed:
      *error = std::string("writing ") + name + " failed";
      return false;
  }
  // Each result listed above returns by itself; this covers a value outside them.
  return false;
}

bool SourceCamera::ApplyFeature(const FeatureRequest& request, std::string* error) {
  bool done = false;
  if (!Call([&] { done = m_camera != nullptr && FeatureOnThread(request, error); })) {
    *error = "the camera is not open";
  }
  return done;
}

// Wraps the one request in otherwise default options, so that WriteSettings applies the same
// checks and error texts as at open.
bool SourceCamera::ApplyRegister(bool vendor, const RegisterRequest& request, std::string* error) {
  SourceOptions one;
  (vendor ? one.vendor : one.registers).push_back(request);
  bool done = false;
  if (!Call([&] { done = m_camera != nullptr && WriteSettings(one, error); })) {
    *error = "the camera is not open";
  }
  return done;
}

bool SourceCamera::Connect(const SourcePicture& picture, std::string* error) {
  bool connected = false;
  if (!Call([&] { connected = ConnectOnThread(picture, error); })) {
    *error = "the camera is not open";
  }
  return connected;
}

// The order matters: release an old stream, connect, size the ring, record its shape, reset the
// counters, and only then let the camera transmit.
bool SourceCamera::ConnectOnThread(const SourcePicture& picture, std::string* error) {
  if (m_camera == nullptr) {
    return false;
  }
  // A connect for another picture may come while a stream still runs; that one is given up first.
  if (m_connected.load()) {
    CameraConnection::Release(*m_camera, m_index);
    m_connected.store(false);
  }
  ConnectOutcome outcome;
  const ConnectResult result =
      CameraConnection::Connect(*m_camera, m_index, picture.mode, m_settings, &outcome,
                                picture.format7 ? &picture.placement : nullptr);
  if (result != ConnectResult::kConnected) {
    // Only this result gets the bandwidth analysis; the others have a fixed message, with the
    // outcome's reason added if there is one.
    if (result == ConnectResult::kConnectFailed) {
      *error = ExplainConnectFailure(picture, outcome);
    } else {
      *error = CameraConnection::Message(result);
      if (!outcome.reason.empty()) {
        *error += " (" + outcome.reason + ")";
      }
    }
    return false;
  }
  // A live source stays within a few frames of the newest, so a ring of its
  // own size spares the memory the viewer's ring takes (up to 600 MiB): the
  // capture starts again with it, the mode as programmed.
  if (m_ringSlots != 0 && static_cast<int32_t>(m_ringSlots) != outcome.frameCount) {
    // Done ahead of StartTransmission, so the new ring is still empty when frame 1 arrives.
    m_camera->EndCapture(m_index);
    if (!m_camera->StartCapture(m_index, outcome.speedCode, outcome.streamFlags,
                                static_cast<int32_t>(m_ringSlots))) {
      CameraConnection::Release(*m_camera, m_index);
      *error = std::string(CameraConnection::Message(ConnectResult::kConnectFailed)) +
               " (the isochronous stream could not be started)";
      return false;
    }
  }
  // Slot size and count are read back from the running capture, as NextFrame's slot arithmetic
  // must match the ring that really exists.
  StreamStatistics statistics;
  m_camera->ReadStreamStatistics(m_index, &statistics);
  StreamShape shape;
  shape.geometry = outcome.geometry;
  shape.slotBytes = statistics.slotSize;
  shape.slotCount = statistics.slotCount;
  // Format 7 has no frame rate code, so its rate follows from the frame and packet sizes. For the
  // other modes the code gives it: 7.5 fps makes 133.3 ms.
  shape.framePeriodMs =
      picture.format7
          ? 1000.0 / Format7Rate::FramesPerSecond(outcome.geometry.bytesPerFrame,
                                                  outcome.geometry.bytesPerPacket)
          : 1000.0 / VideoModeTable::FramesPerSecond(static_cast<int32_t>(picture.mode.frameRate));
  // NextFrame divides by the slot count, so a ring without slots must not get past this point.
  if (shape.slotBytes == 0 || shape.slotCount <= 0 || shape.framePeriodMs <= 0) {
    CameraConnection::Release(*m_camera, m_index);
    *error = std::string(CameraConnection::Message(ConnectResult::kConnectFailed)) +
             " (the isochronous stream could not be started)";
    return false;
  }
  // Everything NextFrame counts with starts over here, before transmission, so that frame 1
  // belongs to slot 0. The silence bound runs from this moment.
  m_shape = shape;
  m_periodNs.store(static_cast<int64_t>(shape.framePeriodMs * 1e6));
  m_lost.store(kNotLost);
  m_delivered = 0;
  m_driverDropped = 0;
  m_firstFrame = true;
  m_lastNewUs = NowUs();
  m_lastArrivalUs = 0;
  m_resync.store(false);
  if (!m_camera->StartTransmission(m_index)) {
    CameraConnection::Release(*m_camera, m_index);
    *error = "the camera did not start transmitting (writing its ISO_EN register failed)";
    return false;
  }
  // Set last, since NextFrame and the notice handling act on the stream only while this is true.
  m_connected.store(true);
  return true;
}

// Appends a cause to the connect message and, when the stream needs too much bandwidth, the
// settings that would fit, for example "speed=400 or 800; or at S200 framerate 7.5, 3.75".
std::string SourceCamera::ExplainConnectFailure(const SourcePicture& picture,
                                                const ConnectOutcome& outcome) {
  const BandwidthAdvice advice =
      ConnectFailureReason::Analyse(m_offer, picture.mode.videoMode, outcome);
  std::string text = std::string(CameraConnection::Message(ConnectResult::kConnectFailed)) + " (" +
                     ConnectFailureReason::CommandLineCause(advice) + ")";
  if (!advice.tooLarge) {
    return text;
  }
  // What fits, in the element's own property names.
  std::string fits;
  for (uint32_t speed : advice.speeds) {
    fits += (fits.empty() ? "speed=" : " or ") +
            std::to_string(IsochBandwidth::MegabitsPerSecond(speed));
  }
  std::string rates;
  if (advice.format7) {
    rates = "packet-size=" + std::to_string(advice.largestFit) + " or less";
  } else {
    for (int32_t r : advice.rates) {
      rates += (rates.empty() ? "framerate " : ", ") + RateText(r);
    }
  }
  text += "; what fits: ";
  if (fits.empty() && rates.empty()) {
    return text + "no rate of this mode at any speed";
  }
  if (!fits.empty() && !rates.empty()) {
    return text + fits + "; or at S" +
           std::to_string(IsochBandwidth::MegabitsPerSecond(advice.speedCode)) + " " + rates;
  }
  // At most one of the two is filled here, so joining them gives just that one.
  return text + fits + rates;
}

// The camera stays open and can be connected again. m_connected is checked on the camera thread
// because a bus notice may have released the stream already.
void SourceCamera::Disconnect() {
  Call([&] {
    if (m_camera != nullptr && m_connected.load()) {
      CameraConnection::Release(*m_camera, m_index);
    }
    m_connected.store(false);
  });
}

// Undoes OpenOnThread in reverse. Each part is guarded, so it also serves an open that failed
// halfway.
void SourceCamera::CloseOnThread() {
  if (m_camera != nullptr) {
    if (m_connected.load()) {
      CameraConnection::Release(*m_camera, m_index);
    }
    m_connected.store(false);
    m_camera->UnregisterClientWindow(m_window.load());
    m_camera->CloseBus();
    // Serves messages still queued while the camera object exists; with m_connected false, a late
    // notice does nothing.
    MessageWindows::Pump();
    m_camera.reset();
  }
  if (m_driverHeld) {
    DriverShare::Release();
    m_driverHeld = false;
  }
  m_quit.store(true);
}

// Does nothing when no thread is running, so a repeated call, or the destructor after an explicit
// Close, returns at once.
void SourceCamera::Close() {
  m_open.store(false);
  if (!m_thread.joinable()) {
    return;
  }
  // Without a window the closure cannot run, so the quit flag is set from here.
  if (!Call([&] { CloseOnThread(); })) {
    m_quit.store(true);
  }
  m_thread.join();
  // Cleared only after the join, because CloseOnThread still reads it to unregister the window.
  m_window.store(0);
}

std::string SourceCamera::EndedReason() {
  // A device change stops the streams before its notice reaches the client
  // window: once the camera thread has served what is queued, the notice
  // names the cause.
  Call([] {});
  switch (m_lost.load()) {
    case kBusReset:
      return kBusResetNotice;
    case kDeviceChange:
      return kDeviceChangeNotice;
    default:
      return "the camera's stream has ended";
  }
}

// Each pass waits at most kFrameWaitMs and then decides from the counters; every continue goes
// back to the checks for loss and interruption at the top.
SourceCamera::Next SourceCamera::NextFrame(uint8_t* destination, FrameInfo* info,
                                           std::string* error) {
  // A pause is no silence of the camera's.
  if (m_resumed.exchange(false)) {
    m_lastNewUs = NowUs();
  }
  for (;;) {
    if (m_lost.load() != kNotLost) {
      *error = EndedReason();
      return Next::kFailed;
    }
    if (m_interrupted.load()) {
      return Next::kInterrupted;
    }
    if (!m_connected.load()) {
      *error = EndedReason();
      return Next::kFailed;
    }
    // The result is not needed: whether a frame or the timeout ended the wait, the counters below
    // tell if there is something new.
    m_camera->WaitFrame(m_index, kFrameWaitMs);
    if (m_interrupted.load()) {
      return Next::kInterrupted;
    }
    // Back to the top, where the loss is reported with its cause.
    if (m_lost.load() != kNotLost) {
      continue;
    }
    StreamStatistics s;
    if (m_camera->ReadStreamStatistics(m_index, &s) == 0) {
      *error = EndedReason();
      return Next::kFailed;
    }
    const int64_t now = NowUs();
    const int64_t newest = s.framesReceived;
    // Nothing newer than the last frame handed out: either keep waiting or, past the bound, report
    // the silence.
    if (newest <= m_delivered) {
      const double silentMs = static_cast<double>(now - m_lastNewUs) / 1000.0;
      if (silentMs > kStallPeriods * m_shape.framePeriodMs + kStallMarginMs) {
        *error =
            m_delivered == 0
                ? "no frame was received within " +
                      Fixed((kStallPeriods * m_shape.framePeriodMs + kStallMarginMs) / 1000.0, 1) +
                      " s"
                : "no frame from the camera for " + Fixed(silentMs / 1000.0, 1) +
                      " s (one was due every " + Fixed(m_shape.framePeriodMs, 0) +
                      " ms); stopped after " + std::to_string(m_delivered) + " frames";
        return Next::kFailed;
      }
      continue;
    }
    m_lastNewUs = now;
    // Frame k of this stream went into slot (k - 1) mod slots: the ring was
    // fresh when transmission started. Its slot is refilled once frame
    // k + slots - 1 is being received, and a live source stays near the
    // newest anyway.
    const int64_t slots = m_shape.slotCount;
    const int64_t next = m_delivered + 1;
    int64_t k = next;
    bool discont = m_firstFrame;
    int64_t dropped = 0;
    if (m_resync.exchange(false)) {
      // Neither the frames of the pause nor the driver's drops meanwhile
      // count as dropped.
      k = newest;
      discont = true;
      m_driverDropped = std::max<int64_t>(m_driverDropped, s.framesDroppedNoRead);
    } else if (newest - next > std::min<int64_t>(kMaxBacklog, slots - 2)) {
      // With 6 slots the limit is min(4, 6 - 2) = 4. If frame 10 was the last and 16 is the
      // newest, 16 - 11 = 5 exceeds it: 16 is taken and 11 to 15 count as 5 dropped. With 15 the
      // newest, frame 11 is still delivered.
      k = newest;
      dropped = k - next;
      discont = true;
    }
    // Frame 16 in a ring of 6 lies in slot 15 mod 6 = 3.
    const auto slot = static_cast<int32_t>((k - 1) % slots);
    if (m_camera->ReadFrame(m_index, destination, slot) != slot) {
      continue;  // no data yet
    }
    // The counters are read again after the copy, because the ring goes on filling meanwhile.
    // Frame k + slots uses the same slot: for frame 16 of 6 slots that is frame 22.
    StreamStatistics after;
    if (m_camera->ReadStreamStatistics(m_index, &after) == 0) {
      *error = EndedReason();
      return Next::kFailed;
    }
    if (after.framesReceived >= k + slots) {
      // The slot held a newer frame by the time it was copied: frame k is lost.
      m_delivered = k;
      continue;
    }
    // The driver's count is a running total, so only its growth since the last look is added: from
    // 7 to 9 adds 2.
    if (s.framesDroppedNoRead > m_driverDropped) {
      dropped += s.framesDroppedNoRead - m_driverDropped;
      m_driverDropped = s.framesDroppedNoRead;
      discont = true;
    }
    // The read of frame `framesCompleted` came back at lastFrameUs (the
    // transfer thread counts a read before it stores the frame, so the ring
    // may not hold that one yet); each frame before it a period earlier.
    const auto periodUs = static_cast<int64_t>(m_shape.framePeriodMs * 1000.0);
    info->number = k;
    // With frame 18 completed last and k = 16 at a 33333 us period, the stamp is lastFrameUs -
    // 66666. If no read time is known, or k is not yet counted as completed, the present time
    // stands in.
    info->arrivalUs = s.lastFrameUs >= 0 && s.framesCompleted >= k
                          ? s.lastFrameUs - (s.framesCompleted - k) * periodUs
                          : now;
    // Reads that come back in a burst (a busy machine) would put a frame
    // before the one handed out last: stamps never go back.
    info->arrivalUs = std::max(info->arrivalUs, m_lastArrivalUs + 1);
    m_lastArrivalUs = info->arrivalUs;
    info->dropped = dropped;
    info->discont = discont;
    // Moved on only after the copy has proved intact, so a pass that ended early tries for the
    // same frame again.
    m_delivered = k;
    m_firstFrame = false;
    return Next::kFrame;
  }
}

}  // namespace lumoxa::gstsrc
