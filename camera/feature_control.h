#pragma once
// FeatureControl: the control words of one camera's IIDC feature registers
// and vendor registers, read, written and changed in place (read, change,
// write) through the camera object. What the words mean is ControlWord's
// (protocol/control_word.h); this adds the register access. No message is
// shown and nothing is retried: each call is one access, or a read and a
// write, and says how it went.

#include <cstdint>
#include <functional>
#include <optional>

#include "protocol/control_word.h"

namespace lumoxa {

class C1394Dcam;

class FeatureControl {
 public:
  // How a read-change-write went.
  enum class ModifyResult {
    kWritten,
    kReadFailed,   // nothing was written
    kWriteFailed,  // the camera refused the changed word
  };
  using Change = std::function<iidc::ControlWord(iidc::ControlWord)>;

  // Without a camera every access fails at once, with no bus traffic.
  FeatureControl() = default;
  FeatureControl(C1394Dcam* camera, uint32_t cameraIndex);

  bool HasCamera() const { return m_camera != nullptr; }

  // A feature by its FeatureIndex (0 to 16, C1394Dcam::ReadFeature's); *word
  // is left alone when the read fails.
  bool Read(int32_t feature, iidc::ControlWord* word) const;
  bool Write(int32_t feature, iidc::ControlWord word) const;
  // Reads the feature, applies change and writes the result. With a fallback
  // a failed read starts from it instead of failing. *written (if given)
  // receives the word sent.
  ModifyResult Modify(int32_t feature, const Change& change,
                      std::optional<iidc::ControlWord> fallback = std::nullopt,
                      iidc::ControlWord* written = nullptr) const;

  // The same for a vendor register by its byte offset in the vendor block.
  bool ReadVendor(uint32_t offset, iidc::ControlWord* word) const;
  bool WriteVendor(uint32_t offset, iidc::ControlWord word) const;
  ModifyResult ModifyVendor(uint32_t offset, const Change& change,
                            std::optional<iidc::ControlWord> fallback = std::nullopt,
                            iidc::ControlWord* written = nullptr) const;

 private:
  using Reader = std::function<bool(iidc::ControlWord*)>;
  using Writer = std::function<bool(iidc::ControlWord)>;
  static ModifyResult ModifyWith(const Reader& read, const Writer& write, const Change& change,
                                 std::optional<iidc::ControlWord> fallback,
                                 iidc::ControlWord* written);

  C1394Dcam* m_camera = nullptr;
  uint32_t m_cameraIndex = 0;
};

}  // namespace lumoxa
