#include "tools/lumoxa-grab/grab_session.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "camera/connect_failure_reason.h"
#include "camera/frame_sequence_writer.h"
#include "camera/still_output.h"
#include "camera/stream_statistics.h"
#include "camera/video_mode_table.h"
#include "camera/video_setting_choice.h"
#include "driver/driver_install.h"
#include "platform/message_window.h"
#include "platform/system_info.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"
#include "tools/lumoxa-grab/output_check.h"
#include "tools/lumoxa-grab/pipe_reader_wait.h"

namespace lumoxa {

namespace {

// The viewer's message text when the library cannot start.
constexpr const char* kInitFailed = "Initialization of digital camera library was not completed.";
constexpr const char* kPrefix = "lumoxa-grab: ";

constexpr uint32_t kFrameWaitMs = 100;
// A camera that sends nothing for this many frame periods, plus the margin,
// has stopped: the grab says so instead of waiting on.
constexpr double kStallPeriods = 4;
constexpr double kStallMarginMs = 1000;
// The rate is measured over the whole grab, from at least this many frames.
constexpr int32_t kMinFramesForRate = 5;
constexpr uint32_t kProgressEveryMs = 500;

// Control-register fields of a feature.
constexpr uint32_t kFeatureOnePush = iidc::kControlOnePush;
constexpr uint32_t kFeatureOn = iidc::kControlOn;
constexpr uint32_t kFeatureAuto = iidc::kControlAuto;
constexpr uint32_t kFeatureValueMask = iidc::kControlValue;
constexpr uint32_t kFeatureSecondShift = 12;  // bits 23-12 of kControlSecondValue
constexpr int32_t kWhiteBalance = iidc::kWhiteBalance;

using Clock = std::chrono::steady_clock;

// The camera's rate over the whole stream, from the times its first and last
// frames came back; a handful of frames says nothing about a rate.
std::string RateText(const StreamStatistics& statistics) {
  const int64_t frames = statistics.framesCompleted;
  const int64_t spanUs = statistics.lastFrameUs - statistics.firstFrameUs;
  if (frames < kMinFramesForRate || statistics.firstFrameUs < 0 || spanUs <= 0) {
    return "too few frames";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f fps",
                static_cast<double>(frames - 1) * 1e6 / static_cast<double>(spanUs));
  return text;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

const char* FpsName(int32_t frameRateCode) { return GrabOptionParser::RateName(frameRateCode); }

// Format_7 frames take one packet per 125 us cycle.
double Format7PeriodMs(uint32_t bytesPerFrame, uint32_t bytesPerPacket) {
  if (bytesPerPacket == 0) return 0;
  const uint64_t packets =
      (static_cast<uint64_t>(bytesPerFrame) + bytesPerPacket - 1) / bytesPerPacket;
  return static_cast<double>(packets) * 1000.0 / IsochBandwidth::kCyclesPerSecond;
}

}  // namespace

std::atomic<int> GrabSession::s_stopSignal{0};

void GrabSession::RequestStop(int signalNumber) { s_stopSignal.store(signalNumber); }

GrabSession::GrabSession(const GrabOptions& options, std::ostream& out, std::ostream& err,
                         bool progressToTerminal)
    : m_options(options),
      m_out(out),
      m_err(err),
      m_progress(progressToTerminal && !options.quiet),
      m_camera(options.camera) {}

std::ostream& GrabSession::Out() { return m_options.quiet ? m_null : m_out; }

std::ostream& GrabSession::Fail() { return m_err << kPrefix; }

int GrabSession::Run() {
  s_stopSignal.store(0);

  // Every file is checked before the bus is touched: a grab never streams
  // for a picture it cannot save.
  if (!m_options.list) {
    if (m_options.fixedMode < 0 && m_options.format7Mode < 0) {
      const VideoSettingResult choice =
          VideoSettingChoice::Choose(m_options.size, m_options.color, m_options.rate);
      if (!choice.offered) {
        Fail() << choice.reason << "\n";
        return kExitUsage;
      }
    }
    std::string error;
    int code = kExitOk;
    if (!OutputCheck::Check(m_options, &error, &code)) {
      Fail() << error << "\n";
      return code;
    }
  }

  // The driver backend, from --driver / --sim or the environment.
  std::vector<const char*> args = {"lumoxa-grab"};
  if (!m_options.driver.empty()) args.insert(args.end(), {"--driver", m_options.driver.c_str()});
  if (m_options.simOptionsGiven) args.insert(args.end(), {"--sim", m_options.simOptions.c_str()});
  std::string error;
  if (!InstallDriverFromOptions(static_cast<int>(args.size()), args.data(), &error)) {
    Fail() << error << "\n";
    return kExitUsage;
  }

  int result = kExitFailed;
  {
    C1394Dcam camera;
    if (!camera.InitializeBus()) {
      Fail() << kInitFailed << "\n";
    } else {
      MessageWindows::Pump();
      camera.BuildColorTables(0, 10);
      result = m_options.list ? ListCameras(camera) : Grab(camera);
      camera.CloseBus();
      MessageWindows::Pump();
    }
  }
  UninstallDriver();
  return result;
}

// --- The grab ---------------------------------------------------------------------------

int GrabSession::Grab(C1394Dcam& camera) {
  camera.SetAccessUnit(4u << m_options.accessUnit);
  const uint32_t cameras = camera.GetCameraCount();
  if (cameras == 0) {
    // The driver's own reason, when it has one, says more than "not connected".
    const std::string why = InstalledDriverNoCameraReason();
    Fail() << (why.empty() ? CameraConnection::Message(ConnectResult::kNoCamera) : why) << "\n";
    return kExitFailed;
  }
  if (m_camera >= cameras) {
    Fail() << "there is no camera " << m_camera << ": the bus has " << cameras
           << (cameras == 1 ? " camera" : " cameras") << " (0 to " << cameras - 1 << ")\n";
    return kExitFailed;
  }
  Out() << "camera: " << m_camera << " (device " << camera.CameraDeviceIndex(m_camera)
        << ", command base " << Hex(camera.CameraCommandBase(m_camera)) << ")\n";
  PrintCameraMode(camera, "camera mode before: ");

  const CameraOffer offer = CameraOfferReader::Read(camera, m_camera);
  Picture picture;
  std::string reason;
  if (!ChoosePicture(offer, &picture, &reason)) {
    Fail() << CameraConnection::Message(ConnectResult::kModeFailed) << " (" << reason << ")\n";
    return kExitFailed;
  }
  if (!WriteSettings(camera, offer)) return kExitFailed;

  // The viewer's Connect, then its Start.
  ConnectSettings settings;
  settings.busSpeed = m_options.busSpeed;
  settings.bufferRate = m_options.bufferRate;
  settings.streamMode = m_options.streamMode;
  settings.syncSy = m_options.syncSy;
  Format7Placement placement;
  placement.left = picture.left;
  placement.top = picture.top;
  placement.packetBytes = picture.packetBytes;
  ConnectOutcome outcome;
  const ConnectResult connected = CameraConnection::Connect(
      camera, m_camera, picture.mode, settings, &outcome, picture.format7 ? &placement : nullptr);
  if (connected != ConnectResult::kConnected) {
    if (connected == ConnectResult::kConnectFailed) {
      ExplainConnectFailure(picture, offer, outcome);
    } else {
      Fail() << CameraConnection::Message(connected);
      if (!outcome.reason.empty()) m_err << " (" << outcome.reason << ")";
      m_err << "\n";
    }
    return kExitFailed;
  }

  const CameraGeometry& g = outcome.geometry;
  m_colorCode = g.colorCode;
  m_width = static_cast<int32_t>(g.width);
  m_height = static_cast<int32_t>(g.height);
  m_frameBytes = StillOutput::BufferBytes(g.colorCode, g.width, g.height, g.bytesPerFrame);
  m_slotCount = outcome.frameCount;
  const auto rate = static_cast<int32_t>(picture.mode.frameRate);
  Out() << "mode: " << picture.name << " (video mode " << picture.mode.videoMode << ", colour code "
        << g.colorCode;
  if (picture.format7) {
    m_framePeriodMs = Format7PeriodMs(g.bytesPerFrame, g.bytesPerPacket);
    Out() << ", Format_7)\n";
    // A Format_7 camera ignores the frame-rate register: its rate follows
    // from how many packets a frame takes, one per bus cycle.
    Out() << "rate: Format_7, the frame rate follows from the packet size: " << g.bytesPerPacket
          << " bytes per packet, " << Fixed(m_framePeriodMs > 0 ? 1000.0 / m_framePeriodMs : 0, 2)
          << " fps expected";
    if (VideoModeTable::IsFrameRate(rate)) {
      Out() << " (rate code stored: " << rate << " = " << FpsName(rate) << " fps, not used)";
    }
    Out() << "\n";
  } else {
    m_framePeriodMs = 1000.0 / VideoModeTable::FramesPerSecond(rate);
    Out() << ", " << FpsName(rate) << " fps)\n";
  }
  PrintCameraMode(camera, "camera mode now: ");
  if (m_options.get) PrintSettings(camera, offer);

  const int32_t percent = m_options.bufferRate * 10 + 10;
  const double budget = static_cast<double>(AvailablePhysicalMemory()) * percent / 100.0;
  Out() << "ring slots: " << outcome.frameCount << " of " << g.bytesPerFrame << " bytes";
  if (budget > static_cast<double>(C1394Dcam::kFrameBufferMemoryLimit)) {
    Out() << " (capped at " << (C1394Dcam::kFrameBufferMemoryLimit >> 20) << " MiB)";
  } else if (outcome.frameCount == CameraConnection::kMinFrameCount) {
    Out() << " (at least " << CameraConnection::kMinFrameCount << ")";
  }
  Out() << "\n";
  Out() << "transfer: " << IsochBandwidth::MegabitsPerSecond(outcome.speedCode) << " Mbit/s, "
        << (m_options.streamMode ? "packet mode" : "stream mode") << ", "
        << (m_options.syncSy ? "SY bit sync" : "no sync") << ", access unit " << camera.AccessUnit()
        << " bytes\n";
  // A script reading a pipe sees the set-up before the frames come.
  Out() << std::flush;

  if (!camera.StartTransmission(m_camera)) {
    Fail() << "the camera did not start transmitting (writing its ISO_EN register failed)\n";
    CameraConnection::Release(camera, m_camera);
    return kExitFailed;
  }
  const Received received = ReceiveFrames(camera, outcome);
  camera.StopTransmission(m_camera);

  int result = kExitOk;
  if (received.frames == 0) {
    if (s_stopSignal.load() == 0) {
      Fail() << "no frame was received within "
             << Fixed((kStallPeriods * m_framePeriodMs + kStallMarginMs) / 1000.0, 1) << " s\n";
    }
    result = kExitFailed;
  } else {
    if (received.stalled) result = kExitFailed;
    const int saved = SaveStills(camera);
    if (saved != kExitOk) result = saved;
    const int ring = SaveRing(camera, received.frames);
    if (ring != kExitOk) result = ring;
  }
  CameraConnection::Release(camera, m_camera);
  PrintStatistics(received.statistics, "");

  if (const int signal = s_stopSignal.load(); signal != 0) {
    Fail() << "interrupted after " << received.frames << " of " << m_options.frames
           << " frames; the camera was released\n";
    return 128 + signal;
  }
  return result;
}

bool GrabSession::ChoosePicture(const CameraOffer& offer, Picture* picture, std::string* reason) {
  StoredMode& mode = picture->mode;
  if (m_options.format7Mode >= 0) {
    const int32_t m = m_options.format7Mode;
    if ((offer.formats & (1u << iidc::kFormat7)) == 0 ||
        !offer.format7[static_cast<size_t>(m)].offered) {
      *reason = CameraOfferReader::RefuseFormat7(offer, m, 0);
      return false;
    }
    const Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
    int32_t coding = m_options.format7Coding;
    if (coding < 0) {
      for (int32_t c = 6; c >= 0; --c) {
        if ((f7.codings & (1u << c)) != 0) coding = c;
      }
    }
    *reason = CameraOfferReader::RefuseFormat7(offer, m, coding);
    if (!reason->empty()) return false;
    uint32_t left = 0, top = 0, width = f7.maxWidth, height = f7.maxHeight;
    if (m_options.roiGiven) {
      left = m_options.roi[0];
      top = m_options.roi[1];
      width = m_options.roi[2];
      height = m_options.roi[3];
    }
    const uint32_t uw = f7.unitWidth == 0 ? 1 : f7.unitWidth;
    const uint32_t uh = f7.unitHeight == 0 ? 1 : f7.unitHeight;
    if (left % uw != 0 || width % uw != 0 || top % uh != 0 || height % uh != 0 ||
        left + width > f7.maxWidth || top + height > f7.maxHeight) {
      *reason = "the region " + std::to_string(left) + "," + std::to_string(top) + "," +
                std::to_string(width) + "," + std::to_string(height) +
                " does not fit Format_7 Mode_" + std::to_string(m) + ": " +
                std::to_string(f7.maxWidth) + "x" + std::to_string(f7.maxHeight) +
                " at most, positions and sizes in steps of " + std::to_string(uw) + "x" +
                std::to_string(uh);
      return false;
    }
    mode.videoMode = kFormat7First + m;
    mode.frameRate = 0;
    mode.colorCode = coding;
    mode.width = width;
    mode.height = height;
    picture->format7 = true;
    picture->left = static_cast<int32_t>(left);
    picture->top = static_cast<int32_t>(top);
    picture->packetBytes = m_options.packetBytes;
    picture->name = std::to_string(width) + "x" + std::to_string(height) + "+" +
                    std::to_string(left) + "+" + std::to_string(top) + " " +
                    GrabOptionParser::CodingName(coding);
    return true;
  }
  if (m_options.fixedMode >= 0) {
    const int32_t code = m_options.fixedMode;
    *reason = CameraOfferReader::RefuseFixed(offer, code, m_options.fixedRate);
    if (!reason->empty()) return false;
    mode.videoMode = code;
    mode.frameRate = m_options.fixedRate;
    mode.colorCode = VideoModeTable::Color(code);
    mode.width = VideoModeTable::Width(code);
    mode.height = VideoModeTable::Height(code);
    picture->name = GrabOptionParser::FixedModeName(code);
    return true;
  }

  // The picture by the video setting dialog's rules.
  const VideoSettingResult choice =
      VideoSettingChoice::Choose(m_options.size, m_options.color, m_options.rate);
  if (!choice.offered) {
    *reason = choice.reason;
    return false;
  }
  mode.videoMode = choice.videoModeCode;
  mode.frameRate = choice.frameRateCode;
  mode.colorCode = choice.colorCode;
  mode.width = choice.width;
  mode.height = choice.height;
  picture->format7 = VideoModeTable::IsFormat7Mode(choice.videoModeCode);
  int32_t colorChoice = kColorChoiceYuv422;
  VideoSettingChoice::ParseColor(m_options.color, &colorChoice);
  picture->name = std::to_string(choice.width) + "x" + std::to_string(choice.height) + " " +
                  VideoSettingChoice::ColorName(colorChoice);
  if (picture->format7) {
    *reason = CameraOfferReader::RefuseFormat7(offer, choice.videoModeCode - kFormat7First,
                                               choice.colorCode);
  } else {
    *reason = CameraOfferReader::RefuseFixed(offer, choice.videoModeCode, choice.frameRateCode);
  }
  return reason->empty();
}

bool GrabSession::WriteSettings(C1394Dcam& camera, const CameraOffer& offer) {
  for (const RegisterWrite& w : m_options.registerWrites) {
    if (!camera.WriteRegister(m_camera, w.offset, w.value)) {
      Fail() << "writing command register " << Hex(w.offset) << " failed\n";
      return false;
    }
    Out() << "register: " << Hex(w.offset) << " = " << Hex(w.value) << "\n";
  }
  for (const RegisterWrite& w : m_options.vendorWrites) {
    if (!offer.vendorBlock) {
      Fail() << "the camera has no vendor register block (--vendor " << Hex(w.offset) << ")\n";
      return false;
    }
    if (!camera.WriteAdvancedRegister(m_camera, w.offset, w.value)) {
      Fail() << "writing vendor register " << Hex(w.offset) << " failed\n";
      return false;
    }
    Out() << "vendor register: " << Hex(w.offset) << " = " << Hex(w.value) << "\n";
  }
  for (const FeatureWrite& w : m_options.featureWrites) {
    const char* name = GrabOptionParser::FeatureName(w.feature);
    const FeatureOffer& f = offer.features[static_cast<size_t>(w.feature)];
    std::string refused;
    if (!f.present) {
      refused = "the camera has no " + std::string(name);
    } else if (w.setting == FeatureSetting::kAuto && !f.automatic) {
      refused = std::string(name) + " has no automatic mode";
    } else if (w.setting == FeatureSetting::kOnePush && !f.onePush) {
      refused = std::string(name) + " has no one-push adjustment";
    } else if ((w.setting == FeatureSetting::kOn || w.setting == FeatureSetting::kOff) &&
               !f.onOff) {
      refused = std::string(name) + " cannot be switched on and off";
    } else if (w.setting == FeatureSetting::kValue &&
               (!f.manual || w.value < f.minimum || w.value > f.maximum ||
                (w.hasSecond && (w.second < f.minimum || w.second > f.maximum)))) {
      refused = f.manual ? std::string(name) + " takes values " + std::to_string(f.minimum) +
                               " to " + std::to_string(f.maximum)
                         : std::string(name) + " cannot be set by hand";
    }
    if (!refused.empty()) {
      Fail() << "--feature: " << refused << "\n";
      return false;
    }
    uint32_t control = 0;
    if (!camera.ReadFeature(m_camera, w.feature, &control)) {
      Fail() << "reading " << name << " failed\n";
      return false;
    }
    switch (w.setting) {
      case FeatureSetting::kAuto:
        control = (control & ~kFeatureOnePush) | kFeatureAuto | (f.onOff ? kFeatureOn : 0);
        break;
      case FeatureSetting::kOnePush:
        control = (control & ~kFeatureAuto) | kFeatureOnePush | (f.onOff ? kFeatureOn : 0);
        break;
      case FeatureSetting::kOn:
        control |= kFeatureOn;
        break;
      case FeatureSetting::kOff:
        control &= ~kFeatureOn;
        break;
      case FeatureSetting::kValue:
        control &= ~(kFeatureAuto | kFeatureOnePush | kFeatureValueMask);
        control |= w.value | (f.onOff ? kFeatureOn : 0);
        if (w.hasSecond) {
          control &= ~(kFeatureValueMask << kFeatureSecondShift);
          control |= w.second << kFeatureSecondShift;
        }
        break;
    }
    if (!camera.WriteFeature(m_camera, w.feature, control)) {
      Fail() << "writing " << name << " failed\n";
      return false;
    }
    Out() << "feature: " << name << " = " << Hex(control) << "\n";
  }
  return true;
}

void GrabSession::ExplainConnectFailure(const Picture& picture, const CameraOffer& offer,
                                        const ConnectOutcome& outcome) {
  const BandwidthAdvice advice =
      ConnectFailureReason::Analyse(offer, picture.mode.videoMode, outcome);
  Fail() << CameraConnection::Message(ConnectResult::kConnectFailed) << " ("
         << ConnectFailureReason::CommandLineCause(advice) << ")\n";
  if (advice.tooLarge)
    Fail() << "what fits: " << ConnectFailureReason::CommandLineFits(advice) << "\n";
}

GrabSession::Received GrabSession::ReceiveFrames(C1394Dcam& camera, const ConnectOutcome&) {
  std::unique_ptr<FrameSequenceWriter> sequence;
  if (!m_options.sequencePattern.empty()) {
    FrameFormat format{m_colorCode, m_width, m_height, m_frameBytes};
    JpegSettings jpeg{m_options.quality, m_options.progressive, m_options.greyscale};
    sequence =
        std::make_unique<FrameSequenceWriter>(camera, format, jpeg, m_options.sequencePattern);
  }
  m_handedOver = 0;

  const double stallMs = kStallPeriods * m_framePeriodMs + kStallMarginMs;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastNew = start;
  Clock::time_point lastStats = start;
  Clock::time_point lastProgress = start;
  Received received;
  while (s_stopSignal.load() == 0) {
    camera.WaitFrame(m_camera, kFrameWaitMs);
    StreamStatistics statistics;
    if (camera.ReadStreamStatistics(m_camera, &statistics) == 0) {
      Fail() << "the camera's stream has ended\n";
      received.stalled = true;
      break;
    }
    const auto count = static_cast<int32_t>(statistics.framesReceived);
    const Clock::time_point now = Clock::now();
    if (count > received.frames) {
      lastNew = now;
      received.frames = count;
      if (sequence) HandOverNewFrames(camera, count, *sequence);
    } else if (std::chrono::duration<double, std::milli>(now - lastNew).count() > stallMs) {
      if (count > 0) {
        Fail() << "no frame from the camera for "
               << Fixed(std::chrono::duration<double>(now - lastNew).count(), 1)
               << " s (one was due every " << Fixed(m_framePeriodMs, 0) << " ms); stopped after "
               << count << " frames\n";
        received.stalled = true;
      }
      received.statistics = statistics;
      break;
    }
    received.statistics = statistics;
    if (m_options.statsEveryMs != 0 &&
        std::chrono::duration<double, std::milli>(now - lastStats).count() >=
            m_options.statsEveryMs) {
      lastStats = now;
      PrintStatistics(statistics, "statistics: ");
      Out() << std::flush;
    }
    if (m_progress && MsSince(lastProgress) >= kProgressEveryMs) {
      lastProgress = now;
      m_out << "\rprogress: " << count << " of " << m_options.frames << " frames, "
            << RateText(statistics) << ", dropped "
            << std::max<int64_t>(statistics.framesDroppedNoRead, 0) << "   " << std::flush;
    }
    if (count >= m_options.frames) break;
  }
  if (m_progress && MsSince(start) >= kProgressEveryMs) m_out << "\n";

  if (sequence) {
    sequence->Finish();
    Out() << "sequence written: " << sequence->Written() << "\n";
    Out() << "sequence skipped: " << sequence->Skipped() << "\n";
    if (sequence->Failed() != 0) {
      Fail() << "sequence: " << sequence->Failed() << " files failed, the first "
             << sequence->FirstError() << "\n";
      received.stalled = true;  // reported as a failed run
    }
  }
  return received;
}

void GrabSession::HandOverNewFrames(C1394Dcam& camera, int32_t received,
                                    FrameSequenceWriter& writer) {
  // The ring was fresh when transmission started: frame k of this grab
  // (counting from 1) went into slot (k - 1) mod slots.
  for (int32_t k = m_handedOver + 1; k <= received; ++k) {
    m_handedOver = k;
    if ((k - 1) % m_options.every != 0) continue;
    // A frame whose slot the camera is already refilling is lost.
    if (received - k >= m_slotCount - 1) {
      writer.Skip();
      continue;
    }
    uint8_t* buffer = writer.Acquire();
    if (buffer == nullptr) continue;
    const int32_t slot = (k - 1) % m_slotCount;
    StreamStatistics after;
    if (camera.ReadFrame(m_camera, buffer, slot) != slot ||
        camera.ReadStreamStatistics(m_camera, &after) == 0 ||
        after.framesReceived >= k + m_slotCount) {
      writer.Skip();
      continue;
    }
    writer.Submit(static_cast<uint64_t>(k));
  }
}

int GrabSession::SaveStills(C1394Dcam& camera) {
  struct Still {
    const std::string& path;
    StillType type;
    const char* key;
  };
  const Still stills[] = {{m_options.bmpPath, StillType::kBmp, "bmp written: "},
                          {m_options.jpegPath, StillType::kJpeg, "jpeg written: "},
                          {m_options.pngPath, StillType::kPng, "png written: "}};
  std::vector<uint8_t> raw(m_frameBytes, 0);
  bool haveFrame = false;
  int result = kExitOk;
  for (const Still& still : stills) {
    if (still.path.empty()) continue;
    if (!haveFrame) {
      if (camera.ReadFrame(m_camera, raw.data(), -1) < 0) {
        Fail() << "the ring holds no frame to save\n";
        return kExitFailed;
      }
      haveFrame = true;
    }
    StillOutput output(camera, FrameFormat{m_colorCode, m_width, m_height, m_frameBytes},
                       JpegSettings{m_options.quality, m_options.progressive, m_options.greyscale});
    PipeReaderWait reader;
    std::string error = reader.WaitForReader(still.path, s_stopSignal);
    if (error.empty()) error = output.Write(still.path, still.type, raw.data());
    if (error.empty()) {
      Out() << still.key << still.path << "\n";
    } else {
      Fail() << "saving " << still.path << " failed: " << error << "\n";
      result = kExitFailed;
    }
  }
  return result;
}

int GrabSession::SaveRing(C1394Dcam& camera, int32_t received) {
  if (m_options.ringPattern.empty()) return kExitOk;
  StillType type = StillType::kBmp;
  FramePattern::TypeOf(m_options.ringPattern, &type);
  StillOutput output(camera, FrameFormat{m_colorCode, m_width, m_height, m_frameBytes},
                     JpegSettings{m_options.quality, m_options.progressive, m_options.greyscale});
  std::vector<uint8_t> raw(m_frameBytes, 0);
  // Oldest first; each file is named by the frame's number in this grab.
  const int32_t held = received < m_slotCount ? received : m_slotCount;
  int32_t written = 0;
  for (int32_t k = received - held + 1; k <= received; ++k) {
    const int32_t slot = (k - 1) % m_slotCount;
    const std::string path = FramePattern::Expand(m_options.ringPattern, static_cast<uint64_t>(k));
    if (camera.ReadFrame(m_camera, raw.data(), slot) != slot) {
      Fail() << "reading ring slot " << slot << " failed\n";
      return kExitFailed;
    }
    PipeReaderWait reader;
    std::string error = reader.WaitForReader(path, s_stopSignal);
    if (error.empty()) error = output.Write(path, type, raw.data());
    if (!error.empty()) {
      Fail() << "saving " << path << " failed: " << error << "\n";
      return kExitFailed;
    }
    ++written;
  }
  Out() << "ring written: " << written << "\n";
  return kExitOk;
}

void GrabSession::PrintStatistics(const StreamStatistics& statistics, const char* key) {
  const int64_t wraps = m_slotCount > 0 ? statistics.framesReceived / m_slotCount : 0;
  const std::string dropped = statistics.framesDroppedNoRead < 0
                                  ? std::string("not counted by the driver")
                                  : std::to_string(statistics.framesDroppedNoRead);
  if (key[0] == '\0') {
    Out() << "frames received: " << statistics.framesReceived << "\n";
    Out() << "frames dropped: " << dropped << "\n";
    Out() << "failed reads: " << statistics.failedReads << "\n";
    Out() << "ring wraps: " << wraps << "\n";
    Out() << "frame rate: " << RateText(statistics) << "\n";
  } else {
    Out() << key << "frames received " << statistics.framesReceived << ", frames dropped "
          << dropped << ", failed reads " << statistics.failedReads << ", ring wraps " << wraps
          << ", frame rate " << RateText(statistics) << "\n";
  }
}

void GrabSession::PrintCameraMode(C1394Dcam& camera, const char* key) {
  uint32_t rate = 0, mode = 0, format = 0;
  if (!camera.ReadRegister(m_camera, iidc::kCurVFormat, &format) ||
      !camera.ReadRegister(m_camera, iidc::kCurVMode, &mode) ||
      !camera.ReadRegister(m_camera, iidc::kCurVFrmRate, &rate)) {
    Out() << key << "unreadable\n";
    return;
  }
  Out() << key << "Format_" << iidc::CodeField(format) << " Mode_" << iidc::CodeField(mode);
  if (iidc::CodeField(format) != iidc::kFormat7) {
    Out() << " at " << FpsName(static_cast<int32_t>(iidc::CodeField(rate))) << " fps";
  }
  Out() << "\n";
}

void GrabSession::PrintSettings(C1394Dcam& camera, const CameraOffer& offer) {
  for (int32_t feature = 0; feature < CameraOffer::kFeatureCount; ++feature) {
    if (!offer.features[static_cast<size_t>(feature)].present) continue;
    uint32_t control = 0;
    const char* name = GrabOptionParser::FeatureName(feature);
    if (!camera.ReadFeature(m_camera, feature, &control)) {
      Out() << "feature." << name << ": unreadable\n";
      continue;
    }
    Out() << "feature." << name << ": " << Hex(control) << " (";
    if ((control & kFeatureOnePush) != 0) {
      Out() << "one-push";
    } else if ((control & kFeatureAuto) != 0) {
      Out() << "auto";
    } else if (feature == kWhiteBalance) {
      Out() << ((control >> kFeatureSecondShift) & kFeatureValueMask) << ","
            << (control & kFeatureValueMask);
    } else {
      Out() << (control & kFeatureValueMask);
    }
    if (offer.features[static_cast<size_t>(feature)].onOff) {
      Out() << ((control & kFeatureOn) != 0 ? ", on" : ", off");
    }
    Out() << ")\n";
  }
}

// --- The list ---------------------------------------------------------------------------

int GrabSession::ListCameras(C1394Dcam& camera) {
  const uint32_t cameras = camera.GetCameraCount();
  m_out << "cameras: " << cameras << "\n";
  for (const std::string& node : InstalledDriverNodeReport()) m_out << "node: " << node << "\n";
  for (uint32_t c = 0; c < cameras; ++c) {
    const std::string key = "camera" + std::to_string(c) + ".";
    m_camera = c;
    m_out << key << "device: " << camera.CameraDeviceIndex(c) << "\n";
    m_out << key << "command_base: " << Hex(camera.CameraCommandBase(c)) << "\n";
    const CameraOffer offer = CameraOfferReader::Read(camera, c);
    if (!offer.readable) {
      m_out << key << "inquiry: unreadable\n";
      continue;
    }
    PrintCameraMode(camera, (key + "current_mode: ").c_str());
    m_out << key << "vendor_block: " << (offer.vendorBlock ? "yes" : "no") << "\n";
    for (int32_t code = 0; code < kFixedModeCount; ++code) {
      if (!offer.FixedModeOffered(code)) continue;
      m_out << key << "mode" << code << ": " << GrabOptionParser::FixedModeName(code) << " at";
      for (int32_t r = 0; r < kFrameRateCount; ++r) {
        if (offer.FixedRateOffered(code, r)) m_out << " " << FpsName(r);
      }
      m_out << " fps\n";
    }
    for (int32_t m = 0; m < 8; ++m) {
      const Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
      if (!f7.offered) continue;
      m_out << key << "format7_mode" << m << ": up to " << f7.maxWidth << "x" << f7.maxHeight
            << " in steps of " << f7.unitWidth << "x" << f7.unitHeight << ",";
      for (int32_t cc = 0; cc < 7; ++cc) {
        if ((f7.codings & (1u << cc)) != 0) m_out << " " << GrabOptionParser::CodingName(cc);
      }
      m_out << "\n";
    }
    std::string features;
    for (int32_t f = 0; f < CameraOffer::kFeatureCount; ++f) {
      if (!offer.features[static_cast<size_t>(f)].present) continue;
      if (!features.empty()) features += " ";
      features += GrabOptionParser::FeatureName(f);
    }
    m_out << key << "features: " << features << "\n";
  }
  return kExitOk;
}

}  // namespace lumoxa
