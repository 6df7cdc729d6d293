/*
 * Formats label texts without consulting the locale: integers through QString::number, exposure
 * times through std::to_chars. The shutter value falls into one of three ranges, each with its own
 * formula.
 */
#include "dialogs/value_text.h"

#include <charconv>
#include <cmath>

namespace lumoxa {

namespace {

// Shutter values where the camera's time scale changes.
constexpr int kShutterOneThirtieth = 2048;
constexpr int kShutterReciprocalLow = 2020;
constexpr double kOneThirtieth = 0.03333333333333333;

QString Fixed3(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) {
    return QStringLiteral("?");
  }
  return QString::fromLatin1(text, static_cast<int>(result.ptr - text));
}

}  // namespace

QString DecimalText(int64_t value) { return QString::number(value); }

QString HexText(uint32_t value) {
  return QString::number(value, 16).toUpper().rightJustified(3, QLatin1Char('0')) +
         QLatin1Char('h');
}

// The first test that matches wins, so the ranges run downwards. 2048 gives 1/30.000sec, 2047
// gives 30 / 2 or 1/15.000sec, and 2019 gives 30 thirtieths or 1.000sec.
QString ExposureTimeText(int position) {
  if (position >= kShutterOneThirtieth) {
    return QStringLiteral("1/") + Fixed3(30.0 / std::pow(0.99, position - kShutterOneThirtieth)) +
           QStringLiteral("sec");
  }
  if (position >= kShutterReciprocalLow) {
    return QStringLiteral("1/") + Fixed3(30.0 / (2049 - position)) + QStringLiteral("sec");
  }
  return Fixed3((2049 - position) * kOneThirtieth) + QStringLiteral("sec");
}

}  // namespace lumoxa
