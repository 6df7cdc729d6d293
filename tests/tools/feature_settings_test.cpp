// --feature as control words: each setting changes its part of the word the
// camera holds and keeps the rest, and a setting the feature's inquiry does
// not allow is refused with the reason.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/lumoxa-grab/camera_settings_writer.h"

namespace lumoxa {
namespace {

using iidc::ControlWord;

// Builds a write for one feature number. hasSecond is passed separately from second, so a second
// value of 0 stays distinct from giving no second value at all.
FeatureWrite Setting(int32_t feature, FeatureSetting setting, uint32_t value = 0,
                     uint32_t second = 0, bool hasSecond = false) {
  FeatureWrite w;
  w.feature = feature;
  w.setting = setting;
  w.value = value;
  w.second = second;
  w.hasSecond = hasSecond;
  return w;
}

// Each case feeds a whole register word through Apply and compares all 32 bits, so a changed
// neighbouring field fails as surely as a wrong target field.
TEST(FeatureSettings, EachSettingChangesItsPartOfTheWordAndKeepsTheRest) {
  struct Case {
    const char* what;
    uint32_t before;
    FeatureWrite write;
    // Whether the feature can be switched; it decides if auto also sets the on bit, 0x02000000.
    bool hasOnOff;
    uint32_t after;
  };
  // In these words 0x04000000 is one-push, 0x02000000 on and 0x01000000 auto; the value sits in
  // the low 12 bits and the second field in the 12 above. Auto on 0x86000123 clears one-push and
  // sets auto, giving 0x83000123. In the last case value 96 is 0x060 and second 80 is 0x050, which
  // together give 0x82050060.
  const Case cases[] = {
      {"auto clears one-push", 0x86000123, Setting(0, FeatureSetting::kAuto), false, 0x83000123},
      {"auto on a switchable feature switches it on", 0x80000123, Setting(0, FeatureSetting::kAuto),
       true, 0x83000123},
      {"auto leaves a feature without a switch as it was", 0x81000123,
       Setting(0, FeatureSetting::kAuto), false, 0x81000123},
      {"one-push clears auto", 0x83000040, Setting(7, FeatureSetting::kOnePush), true, 0x86000040},
      {"on", 0x80000040, Setting(7, FeatureSetting::kOn), true, 0x82000040},
      {"off keeps auto and the value", 0x83000040, Setting(7, FeatureSetting::kOff), true,
       0x81000040},
      {"a value ends auto and one-push", 0x87000040, Setting(0, FeatureSetting::kValue, 128), true,
       0x82000080},
      {"a value keeps the second field", 0x82050040, Setting(3, FeatureSetting::kValue, 96), true,
       0x82050060},
      {"two values: the first is the second field", 0x82000000,
       Setting(3, FeatureSetting::kValue, 96, 80, true), true, 0x82050060},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraSettingsWriter::Apply(ControlWord(c.before), c.write, c.hasOnOff).Quadlet(),
              c.after)
        << c.what;
  }
}

// Pairs each write with what a feature offers and compares the exact refusal text, so rewording a
// message in Refusal breaks this test.
TEST(FeatureSettings, WhatTheInquirySaysNoToIsRefusedWithTheReason) {
  FeatureOffer manualOnly;
  manualOnly.present = true;
  manualOnly.manual = true;
  manualOnly.minimum = 10;
  manualOnly.maximum = 200;
  FeatureOffer absent;
  FeatureOffer automaticOnly;
  automaticOnly.present = true;
  automaticOnly.automatic = true;
  struct Case {
    FeatureWrite write;
    // Points at one of the offers declared above, which several cases share.
    const FeatureOffer* offer;
    const char* refusal;
  };
  // The range cases sit just outside the limits: 201 is one above the maximum, and 9 is one below
  // the minimum. In the white_balance case the value 20 is in range, so the refusal shows that the
  // second value is checked too.
  const Case cases[] = {
      {Setting(13, FeatureSetting::kValue, 5), &absent, "the camera has no zoom"},
      {Setting(0, FeatureSetting::kAuto), &manualOnly, "brightness has no automatic mode"},
      {Setting(0, FeatureSetting::kOnePush), &manualOnly, "brightness has no one-push adjustment"},
      {Setting(0, FeatureSetting::kOff), &manualOnly, "brightness cannot be switched on and off"},
      {Setting(0, FeatureSetting::kValue, 201), &manualOnly, "brightness takes values 10 to 200"},
      {Setting(3, FeatureSetting::kValue, 20, 9, true), &manualOnly,
       "white_balance takes values 10 to 200"},
      {Setting(0, FeatureSetting::kValue, 20), &automaticOnly, "brightness cannot be set by hand"},
      {Setting(0, FeatureSetting::kValue, 200), &manualOnly, ""},
      {Setting(0, FeatureSetting::kAuto), &automaticOnly, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraSettingsWriter::Refusal(c.write, *c.offer), c.refusal) << c.refusal;
  }
}

}  // namespace
}  // namespace lumoxa
