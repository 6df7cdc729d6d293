#pragma once
// The texts of the dialogs' value labels, the same under every locale.

#include <QString>
#include <cstdint>

namespace lumoxa {

// "%d".
QString DecimalText(int64_t value);
// "%03Xh": upper-case hex, at least three digits, then "h".
QString HexText(uint32_t value);
// The shutter's exposure time for a SHUTTER value from 1929 to 2855:
// "1/%.3fsec" of 30 / 0.99^(p - 2048) from 2048 up, "1/%.3fsec" of
// 30 / (2049 - p) from 2020 to 2047, "%.3fsec" of (2049 - p) / 30 below.
QString ExposureTimeText(int position);

}  // namespace lumoxa
