// The property texts of the camera settings: the forms lumoxa-grab takes,
// the refusals it gives, and the control words they make.

#include <gtest/gtest.h>

#include "gst/camera_setting_text.h"
#include "protocol/iidc_registers.h"

namespace lumoxa::gstsrc {
namespace {

// Checks the path from a property's text to a control word: ParseFeature turns text into a
// request, Refuse holds the request against what a feature offers, and Compose merges it into the
// word the camera has now. Full builds an offer with every mode and the range 0 to 255, which the
// tests pass whole or cut down. ParseRegisters is checked apart, since it yields offset and value
// pairs without an offer.
FeatureOffer Full() {
  FeatureOffer f;
  f.present = f.onePush = f.onOff = f.automatic = f.manual = true;
  f.minimum = 0;
  f.maximum = 255;
  return f;
}

struct Case {
  const char* text;
  uint32_t before;
  uint32_t after;
};

TEST(SettingText, EachFormGivesItsControlWordAndKeepsTheOtherBits) {
  // White balance (feature 3): the two values; the presence bit is kept.
  const Case cases[] = {
      {"128", 0x83000000u, 0x82000080u},       // a value switches automatic off
      {"80,96", 0x82000000u, 0x82050060u},     // U/B in bits 12-23, V/R in 0-11
      {"auto", 0x82000040u, 0x83000040u},      // the value stays
      {"one-push", 0x83000040u, 0x86000040u},  // automatic off, one-push on
      {"off", 0x82000040u, 0x80000040u},      {"on", 0x80000040u, 0x82000040u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FeatureRequest r;
    std::string why;
    ASSERT_TRUE(CameraSettingText::ParseFeature(3, c.text, &r, &why)) << why;
    EXPECT_EQ(CameraSettingText::Refuse(r, Full()), "");
    EXPECT_EQ(CameraSettingText::Compose(r, Full(), iidc::ControlWord(c.before)).Quadlet(),
              c.after);
  }
}

TEST(SettingText, ARequestTheFeatureCannotTakeIsRefusedWithItsReason) {
  // Only present and manual stay set, so a mode request fails on its missing flag and a number on
  // the range alone.
  FeatureOffer manualOnly = Full();
  manualOnly.automatic = manualOnly.onePush = manualOnly.onOff = false;
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {{"auto", "gain has no automatic mode"},
               {"one-push", "gain has no one-push adjustment"},
               {"off", "gain cannot be switched on and off"},
               {"256", "gain takes values 0 to 255"}};
  for (const auto& c : cases) {
    FeatureRequest r;
    std::string why;
    // Parsing has to succeed here, so the reason comes from Refuse: 256 fits 12 bits and passes
    // the parser, but is one above the maximum of 255.
    ASSERT_TRUE(CameraSettingText::ParseFeature(8, c.text, &r, &why)) << why;
    EXPECT_EQ(CameraSettingText::Refuse(r, manualOnly), c.reason);
  }
  FeatureRequest r;
  std::string why;
  // 4096 is 2 to the 12th, one more than the field holds, so the parser rejects it before an offer
  // is consulted.
  EXPECT_FALSE(CameraSettingText::ParseFeature(8, "4096", &r, &why)) << "beyond 12 bits";
  EXPECT_FALSE(CameraSettingText::ParseFeature(8, "-1", &r, &why));
  EXPECT_FALSE(CameraSettingText::ParseFeature(8, "010x", &r, &why));
}

TEST(SettingText, RegisterWritesAreHexPairsAtQuadletOffsets) {
  std::vector<RegisterRequest> writes;
  std::string why;
  ASSERT_TRUE(CameraSettingText::ParseRegisters("0xDC=0x82000000, 600=80000000", &writes, &why));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, 0xDCu);
  EXPECT_EQ(writes[0].value, 0x82000000u);
  EXPECT_EQ(writes[1].offset, 0x600u) << "hex even without 0x, as register maps write it";
  // The vector still holds the two writes from above, so finding it empty shows that the parser
  // replaces old results instead of appending.
  EXPECT_TRUE(CameraSettingText::ParseRegisters("", &writes, &why));
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(CameraSettingText::ParseRegisters("0xDE=1", &writes, &why)) << "not a quadlet";
  EXPECT_FALSE(CameraSettingText::ParseRegisters("0xDC", &writes, &why));
  // The value needs 33 bits, one more than a quadlet has.
  EXPECT_FALSE(CameraSettingText::ParseRegisters("0xDC=0x1FFFFFFFF", &writes, &why));
}

}  // namespace
}  // namespace lumoxa::gstsrc
