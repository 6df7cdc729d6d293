/*
 * Reads, writes and modifies control words of a camera, held either in its standard feature
 * registers or in its vendor registers. The read and write methods convert between a ControlWord
 * and the raw quadlet; Modify and ModifyVendor each hand their matching pair to ModifyWith, which
 * holds the one read, change and write sequence. A null camera makes every access fail instead of
 * being dereferenced.
 */
#include "camera/feature_control.h"

#include "camera/c1394_dcam.h"

namespace lumoxa {

using iidc::ControlWord;

FeatureControl::FeatureControl(C1394Dcam* camera, uint32_t cameraIndex)
    : m_camera(camera), m_cameraIndex(cameraIndex) {}

// The quadlet is read into a local first, so the caller's word stays untouched on failure.
bool FeatureControl::Read(int32_t feature, ControlWord* word) const {
  uint32_t quadlet = 0;
  if (m_camera == nullptr || word == nullptr ||
      m_camera->ReadFeature(m_cameraIndex, feature, &quadlet) == 0) {
    return false;
  }
  *word = ControlWord(quadlet);
  return true;
}

bool FeatureControl::Write(int32_t feature, ControlWord word) const {
  return m_camera != nullptr && m_camera->WriteFeature(m_cameraIndex, feature, word.Quadlet()) != 0;
}

bool FeatureControl::ReadVendor(uint32_t offset, ControlWord* word) const {
  uint32_t quadlet = 0;
  if (m_camera == nullptr || word == nullptr ||
      m_camera->ReadAdvancedRegister(m_cameraIndex, offset, &quadlet) == 0) {
    return false;
  }
  *word = ControlWord(quadlet);
  return true;
}

bool FeatureControl::WriteVendor(uint32_t offset, ControlWord word) const {
  return m_camera != nullptr &&
         m_camera->WriteAdvancedRegister(m_cameraIndex, offset, word.Quadlet()) != 0;
}

FeatureControl::ModifyResult FeatureControl::Modify(int32_t feature, const Change& change,
                                                    std::optional<ControlWord> fallback,
                                                    ControlWord* written) const {
  // Capturing by reference is enough, because ModifyWith calls both functions before it returns.
  return ModifyWith([&](ControlWord* word) { return Read(feature, word); },
                    [&](ControlWord word) { return Write(feature, word); }, change, fallback,
                    written);
}

FeatureControl::ModifyResult FeatureControl::ModifyVendor(uint32_t offset, const Change& change,
                                                          std::optional<ControlWord> fallback,
                                                          ControlWord* written) const {
  return ModifyWith([&](ControlWord* word) { return ReadVendor(offset, word); },
                    [&](ControlWord word) { return WriteVendor(offset, word); }, change, fallback,
                    written);
}

FeatureControl::ModifyResult FeatureControl::ModifyWith(const Reader& read, const Writer& write,
                                                        const Change& change,
                                                        std::optional<ControlWord> fallback,
                                                        ControlWord* written) {
  ControlWord word;
  if (!read(&word)) {
    // A fallback stands in for the unreadable word and still passes through change. With a null
    // camera and a fallback the result is therefore kWriteFailed, not kReadFailed.
    if (!fallback) {
      return ModifyResult::kReadFailed;
    }
    word = *fallback;
  }
  // With an empty change the word read, or the fallback, is written as it is.
  if (change) {
    word = change(word);
  }
  // Stored before the write, so after kWriteFailed the caller has the word that was attempted;
  // after kReadFailed nothing is stored.
  if (written != nullptr) {
    *written = word;
  }
  return write(word) ? ModifyResult::kWritten : ModifyResult::kWriteFailed;
}

}  // namespace lumoxa
