/*
 * Explains a failed stream start by comparing the packet size with what each bus speed carries.
 * Analyse makes all the comparisons and fills a BandwidthAdvice; the text functions only put that
 * into words, so the command line and the viewer rest on the same findings. Explain is the
 * viewer's whole path: it reads the camera's offer, analyses it and returns the text. The lists of
 * speeds and rates are filled only when the packet is too large.
 */
#include "camera/connect_failure_reason.h"

#include "camera/video_mode_table.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa {

namespace {

constexpr uint32_t kSpeedCodes = 3;  // S100, S200, S400

const char* FpsName(int32_t rate) {
  static const char* const kNames[kFrameRateCount] = {"1.875", "3.75", "7.5", "15", "30", "60"};
  return VideoModeTable::IsFrameRate(rate) ? kNames[rate] : "?";
}

std::string Mbits(uint32_t speedCode) {
  return std::to_string(IsochBandwidth::MegabitsPerSecond(speedCode));
}

// "a", "a or b", "a, b or c".
std::string OrList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += i + 1 == items.size() ? " or " : ", ";
    }
    out += items[i];
  }
  return out;
}

}  // namespace

// Works on its arguments alone, without reading the camera. A packet size of 0 means unknown and
// is never reported as too large.
BandwidthAdvice ConnectFailureReason::Analyse(const CameraOffer& offer, int64_t videoMode,
                                              const ConnectOutcome& outcome) {
  BandwidthAdvice advice;
  advice.packetBytes = outcome.geometry.bytesPerPacket;
  // Codes above 2 are treated as S400, the highest speed handled here. All later figures and texts
  // use this limited code.
  advice.speedCode = outcome.speedCode > 2 ? 2 : outcome.speedCode;
  advice.largestFit = IsochBandwidth::LargestFit(advice.speedCode);
  advice.format7 = videoMode >= kFormat7First && videoMode <= kFormat7Last;
  advice.tooLarge =
      advice.packetBytes != 0 && !IsochBandwidth::Fits(advice.packetBytes, advice.speedCode);
  if (!advice.tooLarge) {
    return advice;
  }
  for (uint32_t s = 0; s < kSpeedCodes; ++s) {
    // For 3840 bytes at S100 only code 2 is added, since S200 carries 2048 bytes and S400 carries
    // 4096.
    if (s != advice.speedCode && IsochBandwidth::Fits(advice.packetBytes, s)) {
      advice.speeds.push_back(s);
    }
  }
  // A Format_7 mode gets no rates, because its packet size is chosen directly; CommandLineFits
  // suggests a smaller packet instead.
  if (!advice.format7 && VideoModeTable::IsFixedMode(static_cast<int32_t>(videoMode))) {
    const auto code = static_cast<int32_t>(videoMode);
    for (int32_t r = 0; r < kFrameRateCount; ++r) {
      // A 640 x 480 RGB mode needs 480, 960, 1920 and 3840 bytes at 3.75, 7.5, 15 and 30 fps. At
      // S100, with its 1024 bytes, only the first two fit, so codes 1 and 2 are added if the
      // camera offers them.
      if (offer.FixedRateOffered(code, r) &&
          IsochBandwidth::Fits(static_cast<uint32_t>(VideoModeTable::BytesPerPacket(code, r)),
                               advice.speedCode)) {
        advice.rates.push_back(r);
      }
    }
  }
  return advice;
}

std::string ConnectFailureReason::CommandLineCause(const BandwidthAdvice& advice) {
  if (!advice.tooLarge) {
    return "the isochronous stream could not be started";
  }
  const std::string speed = "S" + Mbits(advice.speedCode);
  return "the mode needs more isochronous bandwidth than " + speed +
         " allows: " + std::to_string(advice.packetBytes) +
         " bytes per packet every 125 us, where " + speed + " carries at most " +
         std::to_string(advice.largestFit);
}

std::string ConnectFailureReason::CommandLineFits(const BandwidthAdvice& advice) {
  if (!advice.tooLarge) {
    return "";
  }
  std::string fits;
  for (uint32_t s : advice.speeds) {
    // The first speed brings the option name and later ones a separator: codes 1 and 2 give
    // "--speed 200 or 400".
    fits += fits.empty() ? "--speed " : " or ";
    fits += Mbits(s);
  }
  std::string rates;
  if (advice.format7) {
    rates = "--packet " + std::to_string(advice.largestFit) + " or less";
  } else {
    for (int32_t r : advice.rates) {
      rates += rates.empty() ? "--rate " : ", ";
      rates += FpsName(r);
    }
  }
  // Not reached for Format_7, whose packet suggestion above is never empty.
  if (fits.empty() && rates.empty()) {
    return "no rate of this mode at any speed";
  }
  if (!fits.empty() && !rates.empty()) {
    return fits + "; or at S" + Mbits(advice.speedCode) + " " + rates;
  }
  // One of the two is empty here, so joining them yields the other unchanged.
  return fits + rates;
}

std::string ConnectFailureReason::ViewerText(const BandwidthAdvice& advice) {
  // Must come before the tooLarge test: an unknown size also has tooLarge false and would
  // otherwise be described as 0 bytes per packet.
  if (advice.packetBytes == 0) {
    return "The isochronous stream could not be started: the camera reports no packet size.";
  }
  if (!advice.tooLarge) {
    return "The isochronous stream could not be started: the bus has no free isochronous channel "
           "or bandwidth for " +
           std::to_string(advice.packetBytes) + " bytes per packet at " + Mbits(advice.speedCode) +
           " Mbit/s, or the camera did not take the stream settings.";
  }
  const std::string speed = Mbits(advice.speedCode) + " Mbit/s";
  std::string text = "The mode needs " + std::to_string(advice.packetBytes) +
                     " bytes per isochronous packet, but at " + speed +
                     " a packet carries at most " + std::to_string(advice.largestFit) + " bytes.";
  std::vector<std::string> speeds;
  for (uint32_t s : advice.speeds) {
    speeds.push_back(Mbits(s) + " Mbit/s (Setting > Speed > " + Mbits(s) + "Mbps)");
  }
  std::vector<std::string> rates;
  for (int32_t r : advice.rates) {
    rates.push_back(FpsName(r));
  }
  std::string fits;
  if (!speeds.empty()) {
    fits = "at " + OrList(speeds);
  }
  if (!rates.empty()) {
    // The std::string in the middle is needed because two character pointers cannot be added.
    fits += (fits.empty() ? "" : ", or ") + std::string("at ") + speed + " at " + OrList(rates) +
            " fps";
  }
  if (fits.empty()) {
    return text + " No rate of this mode fits at any speed.";
  }
  return text + " It fits " + fits + ".";
}

std::string ConnectFailureReason::Explain(C1394Dcam& camera, uint32_t cameraIndex,
                                          const StoredMode& mode, const ConnectOutcome& outcome) {
  // If the camera no longer answers, the offer is empty and no rates are suggested; the packet
  // size and the fitting speeds still come from outcome.
  const CameraOffer offer = CameraOfferReader::Read(camera, cameraIndex);
  return ViewerText(Analyse(offer, mode.videoMode, outcome));
}

}  // namespace lumoxa
