/*
 * Turns a camera's offer into list rows, each with a label, the mode to connect with and a rate.
 * Rows works from the offer alone, while Read first fetches that offer from the camera. Fixed
 * modes take their rates from a table; Format_7 rates are worked out from the image bytes and the
 * packet size.
 */
#include "camera/mode_list.h"

#include "camera/connection_title.h"
#include "camera/format7_rate.h"
#include "camera/video_mode_table.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa {

namespace {

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::vector<ModeRow> ModeList::Rows(const CameraOffer& offer, uint32_t speedCode) {
  std::vector<ModeRow> rows;
  if (!offer.readable) {
    return rows;
  }
  for (int32_t code = 0; code < kFixedModeCount; ++code) {
    for (int32_t rate = 0; rate < kFrameRateCount; ++rate) {
      if (!offer.FixedRateOffered(code, rate)) {
        continue;
      }
      ModeRow row;
      const int32_t color = VideoModeTable::Color(code);
      const auto width = static_cast<uint32_t>(VideoModeTable::Width(code));
      const auto height = static_cast<uint32_t>(VideoModeTable::Height(code));
      row.mode = StoredMode{code, rate, color, width, height};
      row.framesPerSecond = VideoModeTable::FramesPerSecond(rate);
      // Mode codes run eight to a format: code 3 is Format_0 Mode_3 and code 10 is Format_1
      // Mode_2.
      row.text = Size(width, height) + " " + ConnectionTitle::CodingName(color) + " " +
                 ConnectionTitle::RateName(rate) + " (Format_" + std::to_string(code / 8) +
                 " Mode_" + std::to_string(code % 8) + ")";
      rows.push_back(std::move(row));
    }
  }
  if ((offer.formats & (1u << iidc::kFormat7)) == 0) {
    return rows;
  }
  // One packet size serves all Format_7 rows, because it depends only on the bus speed.
  const uint32_t packet = IsochBandwidth::MaxPayload(speedCode);
  for (int32_t m = 0; m < iidc::kFormat7Modes; ++m) {
    const Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
    // An empty region would give a row with no image and a rate of 0.
    if (!f7.offered || f7.maxWidth == 0 || f7.maxHeight == 0) {
      continue;
    }
    for (int32_t color = 0; color < iidc::kColorCodingCount; ++color) {
      // Bit n stands for colour coding n: a mask of binary 100001 gives two rows, for codings 0
      // and 5.
      if ((f7.codings & (1u << color)) == 0) {
        continue;
      }
      ModeRow row;
      row.format7 = true;
      row.mode =
          StoredMode{kFormat7First + m, kFormat7StoredRate, color, f7.maxWidth, f7.maxHeight};
      row.placement = Format7Placement{0, 0, 0};  // the largest packet the camera allows
      // 1600 x 1200 in RGB 16 is 11520000 bytes; in 4096-byte packets that takes 2813 cycles, so
      // 8000 / 2813 gives 2.8 fps. The stored rate above plays no part in this.
      row.framesPerSecond = Format7Rate::FramesPerSecond(
          iidc::CodingImageBytes(color, f7.maxWidth, f7.maxHeight), packet);
      row.text = Size(f7.maxWidth, f7.maxHeight) + " " + ConnectionTitle::CodingName(color) + " " +
                 Format7Rate::Text(row.framesPerSecond) + ", " + std::to_string(packet) +
                 "-byte packets (Format_7 Mode_" + std::to_string(m) + ")";
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::vector<ModeRow> ModeList::Read(C1394Dcam& camera, uint32_t cameraIndex, uint32_t speedCode) {
  return Rows(CameraOfferReader::Read(camera, cameraIndex), speedCode);
}

}  // namespace lumoxa
