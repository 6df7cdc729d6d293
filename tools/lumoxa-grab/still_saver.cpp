/*
 * Writes frames held in the camera's ring to files once they are wanted as stills. SaveStills
 * reads one frame and writes it in up to three types, while SaveRing walks the held frames and
 * writes one file for each. Both go through WriteFile, which waits for a pipe's reader before the
 * output is opened, and both tell their results through the shared report.
 */
#include "tools/lumoxa-grab/still_saver.h"

#include <string>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/frame_pattern.h"
#include "camera/still_output.h"
#include "tools/lumoxa-grab/pipe_reader_wait.h"

namespace lumoxa {

// The stream is copied, but camera, options, report and stop are kept as references and must
// outlive this object.
StillSaver::StillSaver(C1394Dcam& camera, const GrabOptions& options, const GrabStream& stream,
                       GrabReport& report, const std::atomic<int>& stop)
    : m_camera(camera), m_options(options), m_stream(stream), m_report(report), m_stop(stop) {}

std::string StillSaver::WriteFile(const std::string& path, StillType type, const uint8_t* raw) {
  StillOutput output(m_camera, m_stream.format,
                     JpegSettings{m_options.quality, m_options.progressive, m_options.greyscale});
  // Must stay in scope until Write returns, because its destructor closes the pipe it holds open.
  PipeReaderWait reader;
  std::string error = reader.WaitForReader(path, m_stop);
  if (error.empty()) {
    error = output.Write(path, type, raw);
  }
  return error;
}

// A still that fails to write does not stop the others; the result just stays kExitFailed.
int StillSaver::SaveStills() {
  struct Still {
    const std::string& path;
    StillType type;
    const char* key;
  };
  const Still stills[] = {{m_options.bmpPath, StillType::kBmp, "bmp written: "},
                          {m_options.jpegPath, StillType::kJpeg, "jpeg written: "},
                          {m_options.pngPath, StillType::kPng, "png written: "}};
  std::vector<uint8_t> raw(m_stream.format.bufferBytes, 0);
  bool haveFrame = false;
  int result = kExitOk;
  for (const Still& still : stills) {
    if (still.path.empty()) {
      continue;
    }
    // Read once, on the first still asked for, so that all the files show the same frame.
    if (!haveFrame) {
      if (m_camera.ReadFrame(m_stream.cameraIndex, raw.data(), -1) < 0) {
        m_report.Fail() << "the ring holds no frame to save\n";
        return kExitFailed;
      }
      haveFrame = true;
    }
    const std::string error = WriteFile(still.path, still.type, raw.data());
    if (error.empty()) {
      m_report.Out() << still.key << still.path << "\n";
    } else {
      m_report.Fail() << "saving " << still.path << " failed: " << error << "\n";
      result = kExitFailed;
    }
  }
  return result;
}

// Unlike SaveStills, this ends at the first failure, leaving the files already written in place.
int StillSaver::SaveRing(int32_t received) {
  if (m_options.ringPattern.empty()) {
    return kExitOk;
  }
  StillType type = StillType::kBmp;
  FramePattern::TypeOf(m_options.ringPattern, &type);
  std::vector<uint8_t> raw(m_stream.format.bufferBytes, 0);
  const int32_t slots = m_stream.slotCount;
  // Oldest first; each file is named by the frame's number in this grab.
  const int32_t held = received < slots ? received : slots;
  int32_t written = 0;
  // Frame 1 belongs to slot 0. With 10 received and 4 slots, k runs from 7 to 10 and reads slots
  // 2, 3, 0, 1; with none received the loop is skipped and 0 is reported.
  for (int32_t k = received - held + 1; k <= received; ++k) {
    const int32_t slot = (k - 1) % slots;
    const std::string path = FramePattern::Expand(m_options.ringPattern, static_cast<uint64_t>(k));
    if (m_camera.ReadFrame(m_stream.cameraIndex, raw.data(), slot) != slot) {
      m_report.Fail() << "reading ring slot " << slot << " failed\n";
      return kExitFailed;
    }
    const std::string error = WriteFile(path, type, raw.data());
    if (!error.empty()) {
      m_report.Fail() << "saving " << path << " failed: " << error << "\n";
      return kExitFailed;
    }
    ++written;
  }
  m_report.Out() << "ring written: " << written << "\n";
  return kExitOk;
}

}  // namespace lumoxa
