#include "tools/lumoxa-grab/grab_session.h"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <string>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "camera/stored_mode_check.h"
#include "camera/stream_statistics.h"
#include "camera/video_setting_choice.h"
#include "driver/driver_install.h"
#include "platform/message_window.h"
#include "platform/system_info.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

namespace {

// The viewer's message text when the library cannot start.
constexpr const char* kInitFailed = "Initialization of digital camera library was not completed.";

constexpr uint32_t kCamera = 0;  // the viewer always uses the first camera
constexpr uint32_t kFrameWaitMs = 100;

const char* RateName(int32_t frameRateCode) {
  static const char* const kNames[] = {"1.875", "3.75", "7.5", "15", "30", "60"};
  return frameRateCode >= 0 && frameRateCode <= 5 ? kNames[frameRateCode] : "?";
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Frame period of a FrameRateCode in whole ms, rounded up (Format_7 modes
// report none: the slowest).
uint32_t FramePeriodMs(int32_t frameRateCode) {
  const int32_t code =
      frameRateCode >= 0 && frameRateCode < iidc::kFrameRateCount ? frameRateCode : 0;
  return static_cast<uint32_t>((iidc::FramePeriodNs(code) + 999'999) / 1'000'000);
}

}  // namespace

std::atomic<bool> GrabSession::s_stopRequested{false};

void GrabSession::RequestStop() { s_stopRequested.store(true); }

GrabSession::GrabSession(const GrabOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err) {}

int GrabSession::Run() {
  s_stopRequested.store(false);

  // The picture, by the video setting dialog's rules.
  const VideoSettingResult choice =
      VideoSettingChoice::Choose(m_options.size, m_options.color, m_options.rate);
  if (!choice.offered) {
    m_err << "lumoxa-grab: " << choice.reason << "\n";
    return kExitUsage;
  }

  // The driver backend, from --driver / --sim or the environment.
  std::vector<const char*> args = {"lumoxa-grab"};
  if (!m_options.driver.empty()) {
    args.insert(args.end(), {"--driver", m_options.driver.c_str()});
  }
  if (m_options.simOptionsGiven) {
    args.insert(args.end(), {"--sim", m_options.simOptions.c_str()});
  }
  std::string error;
  if (!InstallDriverFromOptions(static_cast<int>(args.size()), args.data(), &error)) {
    m_err << "lumoxa-grab: " << error << "\n";
    return kExitUsage;
  }

  int result = kExitFailed;
  {
    C1394Dcam camera;
    if (!camera.InitializeBus()) {
      m_err << kInitFailed << "\n";
    } else {
      MessageWindows::Pump();
      camera.BuildColorTables(0, 10);
      result = Connect(camera, choice);
      camera.CloseBus();
      MessageWindows::Pump();
    }
  }
  UninstallDriver();
  return result;
}

int GrabSession::Connect(C1394Dcam& camera, const VideoSettingResult& choice) {
  camera.SetAccessUnit(4u << m_options.accessUnit);
  if (camera.GetCameraCount() == 0) {
    m_err << CameraConnection::Message(ConnectResult::kNoCamera) << "\n";
    return kExitFailed;
  }
  m_out << "camera: 0 (device " << camera.CameraDeviceIndex(kCamera) << ", command base "
        << Hex(camera.CameraCommandBase(kCamera)) << ")\n";

  PrintCameraMode(camera, "camera mode before: ");

  for (const RegisterWrite& w : m_options.registerWrites) {
    if (!camera.WriteRegister(kCamera, w.offset, w.value)) {
      m_err << "lumoxa-grab: writing command register " << Hex(w.offset) << " failed\n";
      return kExitFailed;
    }
    m_out << "register: " << Hex(w.offset) << " = " << Hex(w.value) << "\n";
  }
  for (const RegisterWrite& w : m_options.vendorWrites) {
    if (!camera.WriteAdvancedRegister(kCamera, w.offset, w.value)) {
      m_err << "lumoxa-grab: writing vendor register " << Hex(w.offset) << " failed\n";
      return kExitFailed;
    }
    m_out << "vendor register: " << Hex(w.offset) << " = " << Hex(w.value) << "\n";
  }

  // The viewer's Connect, then its Start.
  StoredMode mode;
  mode.videoMode = choice.videoModeCode;
  mode.frameRate = choice.frameRateCode;
  mode.colorCode = choice.colorCode;
  mode.width = choice.width;
  mode.height = choice.height;
  ConnectSettings settings;
  settings.busSpeed = m_options.busSpeed;
  settings.bufferRate = m_options.bufferRate;
  settings.streamMode = m_options.streamMode;
  settings.syncSy = m_options.syncSy;
  ConnectOutcome outcome;
  const ConnectResult connected =
      CameraConnection::Connect(camera, kCamera, mode, settings, &outcome);
  if (connected != ConnectResult::kConnected) {
    m_err << CameraConnection::Message(connected);
    if (connected == ConnectResult::kModeFailed && !outcome.reason.empty()) {
      m_err << " (" << outcome.reason << ")";
    }
    m_err << "\n";
    return kExitFailed;
  }
  const bool format7 = choice.videoModeCode >= iidc::kFormat7First;
  m_out << "mode: " << choice.width << "x" << choice.height << " "
        << VideoSettingChoice::ColorName(choice.colorCode == kColorYuv422 ? kColorChoiceYuv422
                                         : choice.colorCode == kColorRgb8 ? kColorChoiceRgb
                                                                          : kColorChoiceRgb16)
        << " (video mode " << choice.videoModeCode << ", colour code " << choice.colorCode;
  if (format7) {
    m_out << ", Format_7)\n";
  } else {
    m_out << ", " << RateName(choice.frameRateCode) << " fps)\n";
  }
  if (choice.rateForced) m_out << "rate: " << choice.reason << "\n";
  PrintCameraMode(camera, "camera mode now: ");
  m_out << "ring slots: " << outcome.frameCount << " of " << outcome.geometry.bytesPerFrame
        << " bytes\n";
  m_out << "transfer: " << (100 << outcome.speedCode) << " Mbit/s, "
        << (m_options.streamMode ? "packet mode" : "stream mode") << ", "
        << (m_options.syncSy ? "SY bit sync" : "no sync") << ", access unit " << camera.AccessUnit()
        << " bytes\n";

  camera.StartTransmission(kCamera);
  const int received = ReceiveFrames(camera, format7 ? 0 : choice.frameRateCode, format7);
  camera.StopTransmission(kCamera);

  int result = received > 0 ? kExitOk : kExitFailed;
  if (received == 0) m_err << "lumoxa-grab: no frame was received\n";
  if (received > 0) result = SaveStills(camera);

  CameraConnection::Release(camera, kCamera);
  return result;
}

void GrabSession::PrintCameraMode(C1394Dcam& camera, const char* key) {
  uint32_t rate = 0, mode = 0, format = 0;
  if (!camera.ReadRegister(kCamera, iidc::kCurVFormat, &format) ||
      !camera.ReadRegister(kCamera, iidc::kCurVMode, &mode) ||
      !camera.ReadRegister(kCamera, iidc::kCurVFrmRate, &rate)) {
    m_out << key << "unreadable\n";
    return;
  }
  m_out << key << "Format_" << iidc::CodeField(format) << " Mode_" << iidc::CodeField(mode);
  if (iidc::CodeField(format) != iidc::kFormat7) {
    m_out << " at " << RateName(static_cast<int32_t>(iidc::CodeField(rate))) << " fps";
  }
  m_out << "\n";
}

int GrabSession::ReceiveFrames(C1394Dcam& camera, int32_t frameRateCode, bool format7) {
  // Give up after the frames should long have arrived: ten frame periods each
  // (Format_7 rates depend on the packet size; take the slowest), plus 2 s.
  const uint32_t periodMs = format7 ? FramePeriodMs(0) : FramePeriodMs(frameRateCode);
  const uint32_t limitMs = 2000 + 10 * periodMs * static_cast<uint32_t>(m_options.frames);
  const uint32_t start = GetTickCount();
  uint32_t firstTick = 0;
  uint32_t lastTick = 0;
  int32_t firstCount = -1;
  int32_t count = 0;
  while (!s_stopRequested.load() && GetTickCount() - start < limitMs) {
    if (camera.WaitFrame(kCamera, kFrameWaitMs) < 0) continue;
    StreamStatistics statistics;
    if (camera.ReadStreamStatistics(kCamera, &statistics) == 0) continue;
    count = static_cast<int32_t>(statistics.framesReceived);
    const uint32_t now = GetTickCount();
    if (firstCount < 0) {
      firstCount = count;
      firstTick = now;
    }
    lastTick = now;
    if (count >= m_options.frames) break;
  }
  m_out << "frames received: " << count << "\n";
  if (count > firstCount + 0 && firstCount >= 0 && lastTick != firstTick) {
    const double fps = (count - firstCount) * 1000.0 / (lastTick - firstTick);
    m_out << "frame rate: " << std::fixed << std::setprecision(2) << fps << " fps\n";
    m_out.unsetf(std::ios::floatfield);
  }
  return count;
}

int GrabSession::SaveStills(C1394Dcam& camera) {
  int result = kExitOk;
  if (!m_options.bmpPath.empty()) {
    if (camera.SaveBitmap(kCamera, m_options.bmpPath.c_str(), -1)) {
      m_out << "bmp written: " << m_options.bmpPath << "\n";
    } else {
      m_err << "lumoxa-grab: saving " << m_options.bmpPath << " failed\n";
      result = kExitFailed;
    }
  }
  if (!m_options.jpegPath.empty()) {
    if (camera.SaveJpeg(kCamera, m_options.jpegPath.c_str(), m_options.quality,
                        m_options.progressive ? 1 : 0, m_options.greyscale ? 1 : 0, -1)) {
      m_out << "jpeg written: " << m_options.jpegPath << "\n";
    } else {
      m_err << "lumoxa-grab: saving " << m_options.jpegPath << " failed\n";
      result = kExitFailed;
    }
  }
  return result;
}

}  // namespace lumoxa
