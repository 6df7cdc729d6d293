// Control words of the feature and vendor registers: the forms written, the
// fields decoded, and the read-change-write on the camera.

#include "camera/feature_control.h"

#include "protocol/control_word.h"
#include "protocol/vendor_registers.h"
#include "tests/camera/camera_fixture.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::camtest {
namespace {

using iidc::ControlWord;
using ModifyResult = FeatureControl::ModifyResult;

// The ControlWord tests check the bit layout of a 32-bit register word without a camera. The
// FeatureControl tests send such words to the simulated camera and judge the result by return
// values and the recorded bus transactions. Open binds the control to an attached camera and has
// to run before SetCommand or any access. Modify reads a register, passes the word through the
// caller's function and writes the result; a failed read ends it unless a fallback word is given.
constexpr uint32_t kVendorArea = sim::SimCamera::kVendorArea;

TEST(ControlWordTest, TheFormsWrittenAreTheLayoutsQuadlets) {
  // The top bit marks presence, 0x02000000 on, 0x01000000 automatic and 0x04000000 one-push.
  // Manual(64, 128) puts the first value in bits 12 to 23 and the second in bits 0 to 11: 0x40000
  // + 0x80 gives 0x82040080. Larger values lose their upper bits and do not spill into the
  // neighbouring field, so 0x1234 becomes 0x234.
  const struct {
    const char* name;
    ControlWord word;
    uint32_t quadlet;
  } cases[] = {
      {"off", ControlWord::Off(), 0x80000000u},
      {"manual", ControlWord::Manual(0x155), 0x82000155u},
      {"manual cut to 12 bits", ControlWord::Manual(0x1234), 0x82000234u},
      {"two values", ControlWord::Manual(64, 128), 0x82040080u},
      {"two values cut to 12 bits", ControlWord::Manual(0x1FFF, 0x1001), 0x82FFF001u},
      {"automatic", ControlWord::Automatic(), 0x83000000u},
      {"one-push", ControlWord::OnePush(), 0x86000000u},
      {"one-push with a selector", ControlWord::OnePush(2), 0x86000002u},
      {"switch off", ControlWord::Switch(false), 0x80000000u},
      {"switch on", ControlWord::Switch(true), 0x82000000u},
      {"a width beside the value", ControlWord::Manual(3640).Plus(vendor::kFlashWidth.Place(2)),
       0x82200E38u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.word.Quadlet(), c.quadlet) << c.name;
  }
}

TEST(ControlWordTest, FieldsDecodeAndChangeAlone) {
  // Reads as flags 0x83 (present, on, automatic), second value 0xA5C and value 0x123.
  const ControlWord w(0x83A5C123u);
  EXPECT_TRUE(w.IsPresent());
  EXPECT_TRUE(w.IsOn());
  EXPECT_TRUE(w.IsAutomatic());
  EXPECT_FALSE(w.IsOnePush());
  EXPECT_EQ(w.Value(), 0x123u);
  EXPECT_EQ(w.SecondValue(), 0xA5Cu);
  // The vendor fields overlap the two values: kLowByte is the low eight bits of Value, kHighByte
  // the low eight bits of SecondValue.
  EXPECT_EQ(w.Field(vendor::kLowByte), 0x23u);
  EXPECT_EQ(w.Field(vendor::kHighByte), 0x5Cu);
  EXPECT_EQ(w.Field(vendor::kColorDtlPhase), 0x1u);
  EXPECT_EQ(w.Field(vendor::kSelector), 0x3u);
  EXPECT_EQ(w.Field(iidc::kTriggerModeField), 0x5u);
  // Each change starts from the unchanged w, so an expected word differs from 0x83A5C123 in one
  // field only. Oversized input is cut to the field: 0x1ABC becomes 0xABC, and 0x1FF becomes 0xFF
  // in the byte field.
  EXPECT_EQ(w.WithAutomatic(false).Quadlet(), 0x82A5C123u);
  EXPECT_EQ(w.WithOn(false).Quadlet(), 0x81A5C123u);
  EXPECT_EQ(w.WithOnePush(true).Quadlet(), 0x87A5C123u);
  EXPECT_EQ(w.WithValue(0x1ABC).Quadlet(), 0x83A5CABCu);
  EXPECT_EQ(w.WithSecondValue(7).Quadlet(), 0x83007123u);
  EXPECT_EQ(w.WithField(vendor::kHighByte, 0x1FF).Quadlet(), 0x83AFF123u);
}

class FeatureControlTest : public CameraTest {
 protected:
  // Keeps a share of the camera, which SetCommand needs later, and returns a reference to the
  // member, so the control lives as long as the fixture.
  FeatureControl& Open(std::shared_ptr<sim::SimCamera> sim) {
    m_sim = std::move(sim);
    m_control = FeatureControl(&Attach(), 0);
    return m_control;
  }
  // Sets the register through the probe and not over the bus, so it does not appear among the
  // recorded transactions.
  void SetCommand(uint32_t offset, uint32_t value) {
    ASSERT_TRUE(sim::testing::CameraProbe(*m_sim).SetCommand(offset, value));
  }

  std::shared_ptr<sim::SimCamera> m_sim;
  FeatureControl m_control;
};

TEST_F(FeatureControlTest, ModifyReadsChangesOnePartAndWritesTheRest) {
  FeatureControl& control = Open(PlugCamera());
  // Manual with the values 64 and 128. Modify may add only the automatic bit, giving 0x83040080;
  // losing either value would change the white balance.
  SetCommand(0x80C, 0x82040080u);
  ControlWord written;
  EXPECT_EQ(control.Modify(
                iidc::kWhiteBalance, [](ControlWord w) { return w.WithAutomatic(true); },
                std::nullopt, &written),
            ModifyResult::kWritten);
  EXPECT_EQ(written.Quadlet(), 0x83040080u);
  const std::vector<Transaction> t = Transactions();
  // One read and then one write; a second read or a repeated write would fail here.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].write);
  EXPECT_EQ(t[0].Register(), 0x80Cu);
  EXPECT_TRUE(t[1].write);
  EXPECT_EQ(t[1].Register(), 0x80Cu);
  EXPECT_EQ(t[1].Quadlet(), 0x83040080u);
}

TEST_F(FeatureControlTest, AFailedReadWritesNothingUnlessThereIsAFallback) {
  FeatureControl& control = Open(PlugCameraWith("fail_read", "0x80C"));
  const auto setAuto = [](ControlWord w) { return w.WithAutomatic(true); };
  EXPECT_EQ(control.Modify(iidc::kWhiteBalance, setAuto), ModifyResult::kReadFailed);
  EXPECT_TRUE(Writes().empty());
  ControlWord written;
  // The fallback goes through the function too: Manual(0) is 0x82000000, and the automatic bit
  // makes it 0x83000000.
  EXPECT_EQ(control.Modify(iidc::kWhiteBalance, setAuto, ControlWord::Manual(0), &written),
            ModifyResult::kWritten);
  EXPECT_EQ(written.Quadlet(), 0x83000000u);
  // The one write comes from the second call, so the first call sent none.
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].Quadlet(), 0x83000000u);
}

TEST_F(FeatureControlTest, ARefusedWriteIsReportedAsSuch) {
  FeatureControl& control = Open(PlugCameraWith("fail_write", "0x800"));
  // The read of this register succeeds, so the result names the write as the step that failed.
  EXPECT_EQ(control.Modify(iidc::kBrightness, [](ControlWord w) { return w.WithValue(9); }),
            ModifyResult::kWriteFailed);
  EXPECT_FALSE(control.Write(iidc::kBrightness, ControlWord::Manual(9)));
  // The failure is tied to register 0x800; another feature is still written.
  EXPECT_TRUE(control.Write(iidc::kSharpness, ControlWord::Manual(9)));
}

TEST_F(FeatureControlTest, VendorRegistersGoThroughTheVendorBlock) {
  FeatureControl& control = Open(PlugCamera());
  ASSERT_TRUE(control.WriteVendor(vendor::kMasking, ControlWord::Switch(true)));
  ControlWord back;
  ASSERT_TRUE(control.ReadVendor(vendor::kMasking, &back));
  EXPECT_TRUE(back.IsOn());
  EXPECT_EQ(control.ModifyVendor(vendor::kMasking, [](ControlWord w) { return w.WithOn(false); }),
            ModifyResult::kWritten);
  const std::vector<Transaction> writes = Writes();
  // Calling back() on an empty vector is undefined, so this check has to be fatal.
  ASSERT_FALSE(writes.empty());
  // Callers pass an offset within the vendor block; the write on the bus carries the block's base
  // plus that offset.
  EXPECT_EQ(writes.back().Register(), kVendorArea + vendor::kMasking);
  EXPECT_FALSE(ControlWord(writes.back().Quadlet()).IsOn());
}

TEST_F(FeatureControlTest, ACameraWithoutAVendorBlockFailsEveryVendorAccess) {
  FeatureControl& control = Open(PlugCameraWith("vendor", "0"));
  // A recognisable start value shows whether a failed read touched the output.
  ControlWord word(0x12345678u);
  EXPECT_FALSE(control.ReadVendor(vendor::kMasking, &word));
  EXPECT_EQ(word.Quadlet(), 0x12345678u);
  EXPECT_FALSE(control.WriteVendor(vendor::kMasking, ControlWord::Off()));
  // The null function does no harm, as the read fails before there is a word to change.
  EXPECT_EQ(control.ModifyVendor(vendor::kMasking, nullptr), ModifyResult::kReadFailed);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(FeatureControlTest, WithoutACameraNothingIsSent) {
  // A camera is attached although the control has none, so a stray request would be counted.
  PlugCamera();
  Attach();
  const FeatureControl none;
  ControlWord word;
  EXPECT_FALSE(none.HasCamera());
  EXPECT_FALSE(none.Read(iidc::kBrightness, &word));
  EXPECT_FALSE(none.Write(iidc::kBrightness, ControlWord::Off()));
  // With a fallback given, the missing read is not what is reported; the result names the write.
  EXPECT_EQ(none.Modify(iidc::kBrightness, nullptr, ControlWord::Off()),
            ModifyResult::kWriteFailed);
  EXPECT_FALSE(none.ReadVendor(vendor::kMasking, &word));
  EXPECT_EQ(RequestCount(), 0u);
}

}  // namespace
}  // namespace lumoxa::camtest
