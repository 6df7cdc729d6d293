#pragma once
// The element's caps from what the camera offers, and the mode that fixed
// caps stand for. Each fixed mode becomes one structure with the rates the
// camera offers for it; each Format_7 mode and coding one structure whose
// width and height range over the mode's region (framerate 0/1: a Format_7
// rate follows from the packet size, one packet per bus cycle, and is known
// only once the camera is programmed). Raw formats, each the camera's bytes
// as GStreamer defines the format: Mono 8 GRAY8, Mono 16 GRAY16_BE, RGB 8
// RGB, YUV 4:2:2 UYVY (U Y0 V Y1), YUV 4:1:1 IYU1 (U Y0 Y1 V Y2 Y3), YUV
// 4:4:4 IYU2 (U Y V); RGB 16 has no 48-bit format here and becomes
// RGBA64_BE (FramePacker).

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <string>

#include "camera/camera_offer.h"
#include "gst/source_camera.h"

namespace lumoxa::gstsrc {

class CameraCaps {
 public:
  // GST_VIDEO_FORMAT_UNKNOWN for kColorNone and anything else.
  static GstVideoFormat FormatOf(int32_t colorCode);
  // kColorNone (7) for a format no coding gives.
  static int32_t ColorCodeOf(GstVideoFormat format);
  // A FrameRateCode's rate as a fraction (15/8 for 1.875 fps).
  static void RateFraction(int32_t frameRate, int* numerator, int* denominator);

  // Every format and size the element may give (the pad template).
  static GstCaps* Template();
  // What this camera offers, the viewer's first picture (640 x 480 YUV
  // 4:2:2) first when it has it, Format_7 last.
  static GstCaps* FromOffer(const CameraOffer& offer);

  // The mode for fixed caps. A Format_7 region starts at left, top and
  // takes packets of packetBytes (0: the largest). False with *why (as
  // lumoxa-grab refuses a mode) when the camera offers no such mode.
  static bool PictureOf(const GstCaps* caps, const CameraOffer& offer, int32_t left, int32_t top,
                        uint32_t packetBytes, SourcePicture* picture, std::string* why);
};

}  // namespace lumoxa::gstsrc
