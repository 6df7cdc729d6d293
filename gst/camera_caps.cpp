/*
 * Maps a camera's offer to GStreamer caps and maps fixed caps back to one camera mode. FromOffer
 * writes a structure per fixed mode with its rates, then Format_7 structures with size ranges and
 * framerate 0/1; PictureOf reads that same framerate to decide which kind of mode to look for.
 * Both directions go through the kFormats and kRates tables, so a change there alters what is
 * advertised and what is accepted together. No state is kept between calls: PictureOf checks the
 * offer again, because the caps promise less than the camera demands.
 */
#include "gst/camera_caps.h"

#include <vector>

#include "camera/video_mode_table.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"

namespace lumoxa::gstsrc {

namespace {

// The index is the colour coding, so the order is fixed by the protocol. ColorCodeOf searches the
// same table backwards and returns the first hit, so a format listed twice would lose its higher
// coding.
constexpr GstVideoFormat kFormats[iidc::kColorCodingCount] = {
    GST_VIDEO_FORMAT_GRAY8,      // Mono 8
    GST_VIDEO_FORMAT_IYU1,       // YUV 4:1:1
    GST_VIDEO_FORMAT_UYVY,       // YUV 4:2:2
    GST_VIDEO_FORMAT_IYU2,       // YUV 4:4:4
    GST_VIDEO_FORMAT_RGB,        // RGB 8
    GST_VIDEO_FORMAT_GRAY16_BE,  // Mono 16
    GST_VIDEO_FORMAT_RGBA64_BE,  // RGB 16, converted
};

// The rates of FrameRateCode 0..5: 1.875 to 60 fps.
constexpr int kRates[kFrameRateCount][2] = {{15, 8}, {15, 4}, {15, 2}, {15, 1}, {30, 1}, {60, 1}};

// The viewer's first picture: 640 x 480 YUV 4:2:2.
constexpr int32_t kPreferredMode = 3;
constexpr int32_t kMaxSide = 0xFFFF;  // Format_7 sizes are 16-bit fields

// Builds the structure for one fixed mode and hands ownership to the caller. The rates are
// gathered twice, as a list and as the last one seen, because the choice between the two forms
// depends on the final count.
GstStructure* FixedStructure(const CameraOffer& offer, int32_t code) {
  GstStructure* s = gst_structure_new(
      "video/x-raw", "format", G_TYPE_STRING,
      gst_video_format_to_string(CameraCaps::FormatOf(VideoModeTable::Color(code))), "width",
      G_TYPE_INT, VideoModeTable::Width(code), "height", G_TYPE_INT, VideoModeTable::Height(code),
      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  GValue rates = G_VALUE_INIT;
  g_value_init(&rates, GST_TYPE_LIST);
  int count = 0;
  GValue only = G_VALUE_INIT;
  g_value_init(&only, GST_TYPE_FRACTION);
  for (int32_t r = 0; r < kFrameRateCount; ++r) {
    if (!offer.FixedRateOffered(code, r)) {
      continue;
    }
    GValue rate = G_VALUE_INIT;
    g_value_init(&rate, GST_TYPE_FRACTION);
    gst_value_set_fraction(&rate, kRates[r][0], kRates[r][1]);
    gst_value_set_fraction(&only, kRates[r][0], kRates[r][1]);
    // The list takes over the contents of rate, which is why rate is not unset here while the two
    // outer values are unset at the end.
    gst_value_list_append_and_take_value(&rates, &rate);
    ++count;
  }
  // A single offered rate is written as a plain fraction, since a list, even of one entry, would
  // leave the caps unfixed. The structure copies the value, so both temporaries can be released
  // afterwards.
  gst_structure_set_value(s, "framerate", count == 1 ? &only : &rates);
  g_value_unset(&rates);
  g_value_unset(&only);
  return s;
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

GstVideoFormat CameraCaps::FormatOf(int32_t colorCode) {
  return colorCode >= 0 && colorCode < iidc::kColorCodingCount ? kFormats[colorCode]
                                                               : GST_VIDEO_FORMAT_UNKNOWN;
}

int32_t CameraCaps::ColorCodeOf(GstVideoFormat format) {
  for (int32_t c = 0; c < iidc::kColorCodingCount; ++c) {
    if (kFormats[c] == format) {
      return c;
    }
  }
  return kColorNone;
}

// A code outside the table gives 0/1, the same fraction that Format_7 structures carry, and the
// denominator is never zero.
void CameraCaps::RateFraction(int32_t frameRate, int* numerator, int* denominator) {
  if (!VideoModeTable::IsFrameRate(frameRate)) {
    *numerator = 0;
    *denominator = 1;
    return;
  }
  *numerator = kRates[frameRate][0];
  *denominator = kRates[frameRate][1];
}

// The format list is built from kFormats, so a new table entry appears here by itself. The size
// limit repeats kMaxSide as text and must change with it; the rate range starts at 0/1 so that
// Format_7 structures fit in. The caller owns the caps.
GstCaps* CameraCaps::Template() {
  std::string formats;
  for (GstVideoFormat f : kFormats) {
    formats += (formats.empty() ? "" : ", ") + std::string(gst_video_format_to_string(f));
  }
  const std::string text = "video/x-raw, format=(string){ " + formats +
                           " }, width=(int)[ 1, 65535 ], height=(int)[ 1, 65535 ], "
                           "framerate=(fraction)[ 0/1, 60/1 ]";
  return gst_caps_from_string(text.c_str());
}

// The order of structures expresses preference, as GStreamer takes earlier ones first when nothing
// else decides. The caller owns the returned caps, which are empty, not null, when nothing is
// offered.
GstCaps* CameraCaps::FromOffer(const CameraOffer& offer) {
  GstCaps* caps = gst_caps_new_empty();
  if (offer.FixedModeOffered(kPreferredMode)) {
    gst_caps_append_structure(caps, FixedStructure(offer, kPreferredMode));
  }
  for (int32_t code = 0; code < kFixedModeCount; ++code) {
    // The preferred mode was handled above and would otherwise appear twice.
    if (code == kPreferredMode || !offer.FixedModeOffered(code) ||
        FormatOf(VideoModeTable::Color(code)) == GST_VIDEO_FORMAT_UNKNOWN) {
      continue;
    }
    gst_caps_append_structure(caps, FixedStructure(offer, code));
  }
  if ((offer.formats & (1u << iidc::kFormat7)) == 0) {
    return caps;
  }
  for (const Format7Offer& f7 : offer.format7) {
    if (!f7.offered || f7.maxWidth == 0 || f7.maxHeight == 0) {
      continue;
    }
    // A unit of 0 counts as 1, here and in PictureOf, where it is a divisor. The unit only sets
    // the lower end of the range, not a step: with a unit of 8 a width of 645 passes these caps,
    // and PictureOf refuses it because 645 % 8 is 5.
    const auto uw = static_cast<int>(f7.unitWidth == 0 ? 1 : f7.unitWidth);
    const auto uh = static_cast<int>(f7.unitHeight == 0 ? 1 : f7.unitHeight);
    const int maxW = static_cast<int>(std::min<uint32_t>(f7.maxWidth, kMaxSide));
    const int maxH = static_cast<int>(std::min<uint32_t>(f7.maxHeight, kMaxSide));
    for (int32_t c = 0; c < iidc::kColorCodingCount; ++c) {
      if ((f7.codings & (1u << c)) == 0) {
        continue;
      }
      GstStructure* s = gst_structure_new(
          "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(FormatOf(c)), "width",
          GST_TYPE_INT_RANGE, std::min(uw, maxW), maxW, "height", GST_TYPE_INT_RANGE,
          std::min(uh, maxH), maxH, "framerate", GST_TYPE_FRACTION, 0, 1, "pixel-aspect-ratio",
          GST_TYPE_FRACTION, 1, 1, nullptr);
      // Modes that offer the same are one structure.
      GstCaps* one = gst_caps_new_full(s, nullptr);
      // A mode whose ranges lie inside an earlier structure of the same format adds nothing: 8 to
      // 640 is covered by 8 to 1280 if the heights are covered too. The merge consumes both
      // arguments, so it gets an extra reference and the unref below stays valid on either path.
      if (!gst_caps_is_subset(one, caps)) {
        caps = gst_caps_merge(caps, gst_caps_ref(one));
      }
      gst_caps_unref(one);
    }
  }
  return caps;
}

// Writes *picture only on success. A nonzero framerate selects among the fixed modes and zero
// among the Format_7 modes; neither search falls back to the other.
bool CameraCaps::PictureOf(const GstCaps* caps, const CameraOffer& offer, int32_t left, int32_t top,
                           uint32_t packetBytes, SourcePicture* picture, std::string* why) {
  GstVideoInfo info;
  // The order matters: null is ruled out first, then ranges and lists, so that the parser sees
  // only single values.
  if (caps == nullptr || !gst_caps_is_fixed(caps) || !gst_video_info_from_caps(&info, caps)) {
    *why = "the caps are not one raw video format";
    return false;
  }
  const int32_t coding = ColorCodeOf(GST_VIDEO_INFO_FORMAT(&info));
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  const int num = GST_VIDEO_INFO_FPS_N(&info);
  const int den = GST_VIDEO_INFO_FPS_D(&info);
  if (coding == kColorNone) {
    *why = std::string("the camera gives no ") + gst_video_format_to_string(info.finfo->format);
    return false;
  }
  SourcePicture p;
  if (num != 0) {
    for (int32_t code = 0; code < kFixedModeCount; ++code) {
      if (VideoModeTable::Color(code) != coding || VideoModeTable::Width(code) != width ||
          VideoModeTable::Height(code) != height) {
        continue;
      }
      for (int32_t r = 0; r < kFrameRateCount; ++r) {
        // Compares by value, so 15/8 finds rate 0 (1.875 fps). A rate missing from the table ends
        // in the "no fixed mode" message below.
        if (gst_util_fraction_compare(num, den, kRates[r][0], kRates[r][1]) != 0) {
          continue;
        }
        *why = CameraOfferReader::RefuseFixed(offer, code, r);
        // A refusal of the matching mode and rate is final, and its text is already in *why. On
        // success *why is left empty.
        if (!why->empty()) {
          return false;
        }
        p.mode.videoMode = code;
        p.mode.frameRate = r;
        p.mode.colorCode = coding;
        p.mode.width = width;
        p.mode.height = height;
        *picture = p;
        return true;
      }
    }
    *why = "the camera has no fixed mode " + SizeText(width, height) + " " +
           gst_video_format_to_string(info.finfo->format) + " at " + std::to_string(num) + "/" +
           std::to_string(den) + " fps";
    return false;
  }
  // Format_7: the first mode that offers the coding and holds the region.
  std::string first;
  for (int32_t m = 0; m < 8; ++m) {
    const Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
    std::string refused = CameraOfferReader::RefuseFormat7(offer, m, coding);
    if (refused.empty()) {
      const uint32_t uw = f7.unitWidth == 0 ? 1 : f7.unitWidth;
      const uint32_t uh = f7.unitHeight == 0 ? 1 : f7.unitHeight;
      const auto l = static_cast<uint32_t>(left);
      const auto t = static_cast<uint32_t>(top);
      const auto w = static_cast<uint32_t>(width);
      const auto h = static_cast<uint32_t>(height);
      // The sign tests come first because a negative left or top has wrapped in l and t. The sums
      // are 64-bit so that a huge offset cannot wrap back into range. With a unit of 8 and a
      // maximum of 1280, left 640 and width 640 just fit; left 648 gives 1288 and is refused.
      if (left < 0 || top < 0 || l % uw != 0 || w % uw != 0 || t % uh != 0 || h % uh != 0 ||
          static_cast<uint64_t>(l) + w > f7.maxWidth ||
          static_cast<uint64_t>(t) + h > f7.maxHeight) {
        refused = "the region " + std::to_string(left) + "," + std::to_string(top) + "," +
                  std::to_string(width) + "," + std::to_string(height) +
                  " does not fit Format_7 Mode_" + std::to_string(m) + ": " +
                  SizeText(static_cast<int>(f7.maxWidth), static_cast<int>(f7.maxHeight)) +
                  " at most, positions and sizes in steps of " + std::to_string(uw) + "x" +
                  std::to_string(uh);
      }
    }
    if (refused.empty()) {
      p.format7 = true;
      p.mode.videoMode = kFormat7First + m;
      p.mode.frameRate = 0;
      p.mode.colorCode = coding;
      p.mode.width = width;
      p.mode.height = height;
      p.placement.left = left;
      p.placement.top = top;
      p.placement.packetBytes = packetBytes;
      *picture = p;
      return true;
    }
    // Only the first refusal is kept, so when all eight modes fail the message is the one for
    // Mode_0, even if a later mode came closer.
    if (first.empty()) {
      first = refused;
    }
  }
  *why = first;
  return false;
}

}  // namespace lumoxa::gstsrc
