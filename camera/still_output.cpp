/*
 * Turns one raw frame into an image file by one of two routes. 16-bit codings saved as PNG go to
 * the writer as raw samples; everything else is first converted into the m_bgr buffer and written
 * from there. Failures come back as text, from the PNG writer's own message or from errno for BMP
 * and JPEG.
 */
#include "camera/still_output.h"

#include <cerrno>
#include <cstring>

#include "camera/c1394_dcam.h"
#include "camera/video_mode_table.h"
#include "image/bmp_writer.h"
#include "image/color_converter.h"
#include "image/jpeg_writer.h"
#include "image/png_writer.h"
#include "protocol/iidc_modes.h"

namespace lumoxa {

namespace {

constexpr int32_t kSampleBits = iidc::kSampleSignificantBits;

// Uses the fallback when errno is still 0, which means no system call left a reason.
std::string Reason(int error, const char* fallback) {
  return error != 0 ? std::string(std::strerror(error)) : std::string(fallback);
}

}  // namespace

StillOutput::StillOutput(const C1394Dcam& camera, const FrameFormat& format,
                         const JpegSettings& jpeg)
    : m_camera(camera), m_format(format), m_jpeg(jpeg) {}

size_t StillOutput::BufferBytes(int32_t colorCode, uint32_t width, uint32_t height,
                                size_t frameBytes) {
  // The larger of the two sizes wins: if the conversion reads 614400 bytes and the frame has
  // 600000, the buffer gets 614400.
  const uint64_t reads = VideoModeTable::ConversionSourceBytes(colorCode, width, height);
  return reads > frameBytes ? static_cast<size_t>(reads) : frameBytes;
}

std::string StillOutput::Write(const std::string& path, StillType type, const uint8_t* raw) {
  const int32_t w = m_format.width;
  const int32_t h = m_format.height;
  // The sign tests come first, so the casts to unsigned never see a negative side.
  if (w <= 0 || h <= 0 || raw == nullptr ||
      VideoModeTable::ConversionSourceBytes(m_format.colorCode, static_cast<uint32_t>(w),
                                            static_cast<uint32_t>(h)) == 0) {
    return "the frame has no picture to write";
  }
  const bool sixteen = m_format.colorCode == kColorMono16 || m_format.colorCode == kColorRgb16;
  if (type == StillType::kPng && sixteen) {
    PngWriter png;
    if (png.WriteSamples16(path.c_str(), raw, w, h, m_format.colorCode == kColorMono16 ? 1 : 3,
                           kSampleBits) != 0) {
      return "";
    }
    return png.LastError();
  }
  // The buffer is a member, so later frames of the same size reuse its memory.
  m_bgr.resize(ColorConverter::BgrStride(w) * static_cast<size_t>(h));
  m_camera.ConvertToBgr(m_format.colorCode, m_bgr.data(), raw, w, h);
  switch (type) {
    case StillType::kBmp: {
      // Cleared so that an error left by an earlier call is not reported as the reason for this
      // one.
      errno = 0;
      if (BmpWriter().Write(path.c_str(), m_bgr.data(), w, h) != 0) {
        return "";
      }
      return Reason(errno, "the BMP file could not be written");
    }
    case StillType::kJpeg: {
      errno = 0;
      JpegWriter jpeg;
      if (jpeg.Write(path.c_str(), m_bgr.data(), w, h, m_jpeg.quality, m_jpeg.progressive ? 1 : 0,
                     m_jpeg.greyscale ? 1 : 0) != 0) {
        return "";
      }
      return Reason(errno, "the JPEG file could not be written");
    }
    case StillType::kPng: {
      PngWriter png;
      if (png.WriteBgr(path.c_str(), m_bgr.data(), w, h) != 0) {
        return "";
      }
      return png.LastError();
    }
  }
  // Reached only by a value outside the enumeration, as each case above returns.
  return "unknown file type";
}

}  // namespace lumoxa
