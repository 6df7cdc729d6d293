#pragma once
// Frames, paths and file helpers shared by the image tests.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "image/color_converter.h"

namespace lumoxa::test {

// The packed paths this processor runs (empty off x86-64).
inline std::vector<ConvertPath> PackedPathsHere() {
  std::vector<ConvertPath> paths;
  const ConvertPath best = ColorConverter::BestPath();
  if (best >= ConvertPath::kSse2) paths.push_back(ConvertPath::kSse2);
  if (best >= ConvertPath::kAvx2) paths.push_back(ConvertPath::kAvx2);
  if (best >= ConvertPath::kAvx512) paths.push_back(ConvertPath::kAvx512);
  return paths;
}

inline std::vector<ConvertPath> AllPathsHere() {
  std::vector<ConvertPath> paths = {ConvertPath::kPlain};
  for (ConvertPath p : PackedPathsHere()) paths.push_back(p);
  return paths;
}

inline std::string PathName(ConvertPath p) {
  switch (p) {
    case ConvertPath::kPlain:
      return "Plain";
    case ConvertPath::kSse2:
      return "Sse2";
    case ConvertPath::kAvx2:
      return "Avx2";
    case ConvertPath::kAvx512:
      return "Avx512";
  }
  return "Unknown";
}

inline size_t ImageBytes(int32_t width, int32_t height) {
  return ColorConverter::BgrStride(width) * static_cast<size_t>(height);
}

// A bottom-up BGR picture (ConvertToBgr's) as the top-down 32-bit pixels
// B G R 0xFF that ConvertToRgb32 writes, rows of `stride` bytes whose bytes
// past 4 x width are `fill`.
inline std::vector<uint8_t> WidenedBgr(const std::vector<uint8_t>& bgr, int32_t width,
                                       int32_t height, size_t stride, uint8_t fill) {
  std::vector<uint8_t> out(stride * static_cast<size_t>(height), fill);
  const size_t bgrStride = ColorConverter::BgrStride(width);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = bgr.data() + static_cast<size_t>(height - 1 - y) * bgrStride;
    uint8_t* row = out.data() + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      row[4 * x] = in[3 * x];
      row[4 * x + 1] = in[3 * x + 1];
      row[4 * x + 2] = in[3 * x + 2];
      row[4 * x + 3] = 0xFF;
    }
  }
  return out;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(byte(gen));
  return v;
}

// A converter that uses exactly the given path.
inline std::unique_ptr<ColorConverter> ConverterOn(ConvertPath path) {
  auto c = std::make_unique<ColorConverter>();
  c->SetPath(path);
  return c;
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumoxa-image-XXXXXX").string();
    m_path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

inline size_t OpenFileDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

}  // namespace lumoxa::test

namespace lumoxa {
// Lets GoogleTest print a path by name.
inline void PrintTo(ConvertPath path, std::ostream* os) { *os << test::PathName(path); }
}  // namespace lumoxa
