/*
 * Checks the request, installs a driver, opens the bus and then lists the cameras or grabs from
 * one. Run holds the driver and the bus, and Grab holds the connection and the transmission inside
 * them. Connect fills a ConnectOutcome, DescribeMode turns it into m_stream, and the receiver and
 * the saver work from that, so these steps must keep their order. Failures travel back as false or
 * as an exit code, and a stop signal arrives through one static atomic that the sessions share.
 */
#include "tools/lumoxa-grab/grab_session.h"

#include <string>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "camera/camera_offer.h"
#include "camera/connect_failure_reason.h"
#include "camera/still_output.h"
#include "camera/video_mode_table.h"
#include "camera/video_setting_choice.h"
#include "driver/driver_install.h"
#include "platform/message_window.h"
#include "platform/system_info.h"
#include "protocol/iidc_modes.h"
#include "protocol/isoch_bandwidth.h"
#include "tools/lumoxa-grab/camera_lister.h"
#include "tools/lumoxa-grab/camera_settings_writer.h"
#include "tools/lumoxa-grab/frame_receiver.h"
#include "tools/lumoxa-grab/output_check.h"
#include "tools/lumoxa-grab/picture_choice.h"
#include "tools/lumoxa-grab/still_saver.h"

namespace lumoxa {

namespace {

// The viewer's message text when the library cannot start.

// Format_7 frames take one packet per 125 us cycle.
double Format7PeriodMs(uint32_t bytesPerFrame, uint32_t bytesPerPacket) {
  // Avoids a division by zero; DescribeMode tests for this 0 and then prints 0.00 fps.
  if (bytesPerPacket == 0) {
    return 0;
  }
  // Rounds up, because a partly filled last packet still takes a whole cycle: 614400 bytes in
  // 4000-byte packets need 154 packets, which is 19.25 ms. The cast to 64 bits keeps the sum from
  // wrapping.
  const uint64_t packets =
      (static_cast<uint64_t>(bytesPerFrame) + bytesPerPacket - 1) / bytesPerPacket;
  return static_cast<double>(packets) * 1000.0 / IsochBandwidth::kCyclesPerSecond;
}

}  // namespace

// Static because a signal handler has no session object to reach; 0 means that no stop was
// requested.
std::atomic<int> GrabSession::s_stopSignal{0};

// A later signal replaces an earlier one, so SIGINT followed by SIGTERM ends with exit code 143.
void GrabSession::RequestStop(int signalNumber) { s_stopSignal.store(signalNumber); }

// The options are kept by reference and must outlive the session.
GrabSession::GrabSession(const GrabOptions& options, std::ostream& out, std::ostream& err,
                         bool progressToTerminal)
    : m_options(options),
      m_report(out, err, options.quiet),
      m_progress(progressToTerminal && !options.quiet) {
  // Set ahead of the connection because Grab takes its index from here; DescribeMode fills the
  // other fields.
  m_stream.cameraIndex = options.camera;
}

int GrabSession::CheckBeforeStreaming() {
  // Only a picture named by size, colour and rate can be judged without a camera. A fixed mode or
  // Format_7 is left to PictureChoice, which has the camera's offer.
  if (m_options.fixedMode < 0 && m_options.format7Mode < 0) {
    const VideoSettingResult choice =
        VideoSettingChoice::Choose(m_options.size, m_options.color, m_options.rate);
    if (!choice.offered) {
      m_report.Fail() << choice.reason << "\n";
      return kExitUsage;
    }
  }
  std::string error;
  int code = kExitOk;
  // Check picks the code itself: kExitUsage when two outputs name the same file, kExitFailed when
  // a folder cannot be written.
  if (!OutputCheck::Check(m_options, &error, &code)) {
    m_report.Fail() << error << "\n";
    return code;
  }
  return kExitOk;
}

int GrabSession::Run() {
  // The flag outlives a session, so a value left from an earlier run would make this one report an
  // interruption.
  s_stopSignal.store(0);
  // Every file is checked before the bus is touched: a grab never streams
  // for a picture it cannot save.
  if (!m_options.list) {
    if (const int code = CheckBeforeStreaming(); code != kExitOk) {
      return code;
    }
  }

  // The driver backend, from --driver / --sim or the environment.
  std::vector<const char*> args = {"lumoxa-grab"};
  // args holds bare pointers into the strings of m_options, which stay unchanged until the install
  // call returns.
  if (!m_options.driver.empty()) {
    args.insert(args.end(), {"--driver", m_options.driver.c_str()});
  }
  if (m_options.simOptionsGiven) {
    args.insert(args.end(), {"--sim", m_options.simOptions.c_str()});
  }
  std::string error;
  if (!InstallDriverFromOptions(static_cast<int>(args.size()), args.data(), &error)) {
    m_report.Fail() << error << "\n";
    return kExitUsage;
  }

  int result = kExitFailed;
  {
    // The inner block destroys the camera before UninstallDriver runs, so its destructor still
    // finds the driver installed.
    C1394Dcam camera;
    if (!camera.InitializeBus()) {
      m_report.Fail() << CameraConnection::kInitFailedMessage << "\n";
    } else {
      MessageWindows::Pump();
      camera.BuildColorTables(0, iidc::kSampleSignificantBits);
      result = m_options.list ? CameraLister::List(camera, m_report) : Grab(camera);
      // Grab and List report failure by their return value, so the bus is closed after a failed
      // run too.
      camera.CloseBus();
      MessageWindows::Pump();
    }
  }
  UninstallDriver();
  return result;
}

int GrabSession::Grab(C1394Dcam& camera) {
  const uint32_t index = m_stream.cameraIndex;
  camera.SetAccessUnit(CameraConnection::AccessUnitBytes(m_options.accessUnit));
  const uint32_t cameras = camera.GetCameraCount();
  if (cameras == 0) {
    // The driver's own reason, when it has one, says more than "not connected".
    const std::string why = InstalledDriverNoCameraReason();
    m_report.Fail() << (why.empty() ? CameraConnection::Message(ConnectResult::kNoCamera) : why)
                    << "\n";
    return kExitFailed;
  }
  // Indices start at 0, so with 2 cameras an index of 2 is refused. The count is not 0 here, which
  // keeps cameras - 1 from wrapping in the message.
  if (index >= cameras) {
    m_report.Fail() << "there is no camera " << index << ": the bus has " << cameras
                    << (cameras == 1 ? " camera" : " cameras") << " (0 to " << cameras - 1 << ")\n";
    return kExitFailed;
  }
  m_report.Out() << "camera: " << index << " (device " << camera.CameraDeviceIndex(index)
                 << ", command base " << GrabReport::Hex(camera.CameraCommandBase(index)) << ")\n";
  m_report.PrintCameraMode(camera, index, "camera mode before: ");

  // Read once and shared: the picture choice, the settings writer and the analysis of a failed
  // connection all judge by this same offer.
  const CameraOffer offer = CameraOfferReader::Read(camera, index);
  GrabPicture picture;
  std::string reason;
  // The picture is settled before any requested register is written, so a refused picture leaves
  // those registers alone. Nothing is connected yet, and a plain return is enough.
  if (!PictureChoice::Choose(m_options, offer, &picture, &reason)) {
    m_report.Fail() << CameraConnection::Message(ConnectResult::kModeFailed) << " (" << reason
                    << ")\n";
    return kExitFailed;
  }
  CameraSettingsWriter settings(camera, index, m_report);
  if (!settings.Write(m_options, offer)) {
    return kExitFailed;
  }
  ConnectOutcome outcome;
  // Once this succeeds, every way out of Grab has to call Release.
  if (!Connect(camera, offer, picture, &outcome)) {
    return kExitFailed;
  }
  // Must come before the receiver and the saver are built, since both are given the m_stream that
  // this fills.
  DescribeMode(camera, picture, outcome);
  if (m_options.get) {
    settings.PrintFeatures(offer);
  }
  DescribeTransfer(camera, outcome);

  if (!camera.StartTransmission(index)) {
    m_report.Fail() << "the camera did not start transmitting (writing its ISO_EN register "
                       "failed)\n";
    CameraConnection::Release(camera, index);
    return kExitFailed;
  }
  FrameReceiver receiver(camera, m_options, m_stream, m_report, s_stopSignal, m_progress);
  const FrameReceiver::Received received = receiver.Receive();
  // Transmission stops before anything is saved, but the savers still work through the connected
  // camera, so Release waits until they are done.
  camera.StopTransmission(index);

  int result = kExitOk;
  if (received.frames == 0) {
    // After a stop signal the interruption line below explains the missing frames, so this message
    // is left out.
    if (s_stopSignal.load() == 0) {
      m_report.Fail() << "no frame was received within "
                      << GrabReport::Fixed(receiver.StallMs() / 1000.0, 1) << " s\n";
    }
    result = kExitFailed;
  } else {
    // A stalled grab still saves the frames it has; only the exit code tells of the failure.
    if (received.stalled) {
      result = kExitFailed;
    }
    StillSaver saver(camera, m_options, m_stream, m_report, s_stopSignal);
    if (const int saved = saver.SaveStills(); saved != kExitOk) {
      result = saved;
    }
    // Runs even when the stills failed, and its own failure code then replaces theirs.
    if (const int ring = saver.SaveRing(received.frames); ring != kExitOk) {
      result = ring;
    }
  }
  CameraConnection::Release(camera, index);
  m_report.PrintStatistics(received.statistics, "", m_stream.slotCount);

  // A signal outranks every other result, even one that arrives while files are being saved.
  // SIGINT gives 128 + 2 = 130 and SIGTERM 128 + 15 = 143.
  if (const int signal = s_stopSignal.load(); signal != 0) {
    m_report.Fail() << "interrupted after " << received.frames << " of " << m_options.frames
                    << " frames; the camera was released\n";
    return 128 + signal;
  }
  return result;
}

bool GrabSession::Connect(C1394Dcam& camera, const CameraOffer& offer, const GrabPicture& picture,
                          ConnectOutcome* outcome) {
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
  // The placement is filled in either case, but a null pointer is passed unless the picture is
  // Format_7.
  const ConnectResult connected =
      CameraConnection::Connect(camera, m_stream.cameraIndex, picture.mode, settings, outcome,
                                picture.format7 ? &placement : nullptr);
  if (connected == ConnectResult::kConnected) {
    return true;
  }
  // Only this result is analysed for bandwidth, using what the failed attempt left in outcome; the
  // others print the reason stored there, if one is given.
  if (connected == ConnectResult::kConnectFailed) {
    const BandwidthAdvice advice =
        ConnectFailureReason::Analyse(offer, picture.mode.videoMode, *outcome);
    m_report.Fail() << CameraConnection::Message(ConnectResult::kConnectFailed) << " ("
                    << ConnectFailureReason::CommandLineCause(advice) << ")\n";
    if (advice.tooLarge) {
      m_report.Fail() << "what fits: " << ConnectFailureReason::CommandLineFits(advice) << "\n";
    }
  } else {
    m_report.Fail() << CameraConnection::Message(connected);
    // Fail() would put the prefix into the middle of the line, so the rest of it goes through
    // Err().
    if (!outcome->reason.empty()) {
      m_report.Err() << " (" << outcome->reason << ")";
    }
    m_report.Err() << "\n";
  }
  return false;
}

void GrabSession::DescribeMode(C1394Dcam& camera, const GrabPicture& picture,
                               const ConnectOutcome& outcome) {
  const CameraGeometry& g = outcome.geometry;
  // Sizes come from the connected geometry and not from the requested picture, so the frame format
  // matches what was set up.
  m_stream.format =
      FrameFormat{g.colorCode, static_cast<int32_t>(g.width), static_cast<int32_t>(g.height),
                  StillOutput::BufferBytes(g.colorCode, g.width, g.height, g.bytesPerFrame)};
  m_stream.slotCount = outcome.frameCount;
  const auto rate = static_cast<int32_t>(picture.mode.frameRate);
  std::ostream& out = m_report.Out();
  out << "mode: " << picture.name << " (video mode " << picture.mode.videoMode << ", colour code "
      << g.colorCode;
  if (picture.format7) {
    m_stream.framePeriodMs = Format7PeriodMs(g.bytesPerFrame, g.bytesPerPacket);
    out << ", Format_7)\n";
    // A Format_7 camera ignores the frame-rate register: its rate follows
    // from how many packets a frame takes, one per bus cycle.
    const double fps = m_stream.framePeriodMs > 0 ? 1000.0 / m_stream.framePeriodMs : 0;
    out << "rate: Format_7, the frame rate follows from the packet size: " << g.bytesPerPacket
        << " bytes per packet, " << GrabReport::Fixed(fps, 2) << " fps expected";
    // The stored code may lie outside the rate table, so it is tested before its name is looked
    // up.
    if (VideoModeTable::IsFrameRate(rate)) {
      out << " (rate code stored: " << rate << " = " << GrabOptionParser::RateName(rate)
          << " fps, not used)";
    }
    out << "\n";
  } else {
    // At 30 fps this gives about 33.33 ms per frame.
    m_stream.framePeriodMs = 1000.0 / VideoModeTable::FramesPerSecond(rate);
    out << ", " << GrabOptionParser::RateName(rate) << " fps)\n";
  }
  m_report.PrintCameraMode(camera, m_stream.cameraIndex, "camera mode now: ");
}

void GrabSession::DescribeTransfer(C1394Dcam& camera, const ConnectOutcome& outcome) {
  std::ostream& out = m_report.Out();
  const int32_t percent = CameraConnection::RingPercent(m_options.bufferRate);
  // This figure only selects the note after the slot count; the ring already has its size. A
  // bufferRate of 4 stands for (4 + 1) x 10 = 50 percent.
  const double budget = static_cast<double>(AvailablePhysicalMemory()) * percent / 100.0;
  out << "ring slots: " << outcome.frameCount << " of " << outcome.geometry.bytesPerFrame
      << " bytes";
  if (budget > static_cast<double>(C1394Dcam::kFrameBufferMemoryLimit)) {
    // Shifting right by 20 bits turns bytes into MiB.
    out << " (capped at " << (C1394Dcam::kFrameBufferMemoryLimit >> 20) << " MiB)";
  } else if (outcome.frameCount == CameraConnection::kMinFrameCount) {
    out << " (at least " << CameraConnection::kMinFrameCount << ")";
  }
  out << "\n";
  // Prints the speed found in the outcome, not the busSpeed option that was asked for.
  out << "transfer: " << IsochBandwidth::MegabitsPerSecond(outcome.speedCode) << " Mbit/s, "
      << (m_options.streamMode ? "packet mode" : "stream mode") << ", "
      << (m_options.syncSy ? "SY bit sync" : "no sync") << ", access unit " << camera.AccessUnit()
      << " bytes\n";
  // A script reading a pipe sees the set-up before the frames come.
  out << std::flush;
}

}  // namespace lumoxa
