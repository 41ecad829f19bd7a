// The converter base: creation from the creator tags, the declared converters
// of the shared document, the linear mapping and limiting, the logarithmic
// and rounding mappings, and the shared text helpers.

#include "Audio/Converters/CAudioParamConverter.h"

#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterRatio.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "CAudioParamConverterTestSupport.h"

#include "Audio/Params/KelPresetResources.h"
#include "Core/System/CApplication.h"
#include "Core/IO/CResourceMap.h"

#include <cmath>

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

//==== creation

template <class T> bool isA(CObject* object) {
  // A null object gives false, because dynamic_cast of a null pointer yields null. The instances
  // for different classes share one signature, so the case tables can hold them as plain function
  // pointers.
  return dynamic_cast<T*>(object) != nullptr;
}

// Only addChild runs here, without init or the attribute stages, so the checks cover what the tag
// alone decides: the class and its handler tables. The enum class is expected to have two
// attribute handlers of its own; the other classes must return an empty table, not a null one.
TEST_F(CConverterTest, EachTagMakesItsConverterWithTheHandlersOfItsClass) {
  struct Case {
    const char* tag;
    bool (*isRightClass)(CObject*);
    bool hasOwnAttributeHandlers;
  };
  const Case cases[] = {
      {"audio:cvt-bw", &isA<CAudioParamConverterBW>, false},
      {"audio:cvt-enum", &isA<CAudioParamConverterEnum>, true},
      {"audio:cvt-freq", &isA<CAudioParamConverterFreq>, false},
      {"audio:cvt-gain", &isA<CAudioParamConverterGain>, false},
      {"audio:cvt-percent", &isA<CAudioParamConverterPercent>, false},
      {"audio:cvt-ratio", &isA<CAudioParamConverterRatio>, false},
      {"audio:cvt-real", &isA<CAudioParamConverterReal>, false},
      {"audio:cvt-text", &isA<CAudioParamConverterText>, false},
      {"audio:cvt-time", &isA<CAudioParamConverterTime>, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    CObject* object = nullptr;
    CError* error = shared_->addChild(&object, CString(c.tag), CString("c"), false);
    // The streamed text is evaluated only when the assertion fails, so the error is taken and
    // destroyed just in that case.
    ASSERT_EQ(error, nullptr) << test::takeConverterErrorLines(error);
    EXPECT_TRUE(c.isRightClass(object));
    EXPECT_TRUE(isA<CAudioParamConverter>(object));
    CTreeMap<CString, CAttrHandler>* handlers = object->getClassAttrHandlers();
    ASSERT_NE(handlers, nullptr);
    EXPECT_EQ(handlers->count(), c.hasOwnAttributeHandlers ? 2 : 0);
    if (c.hasOwnAttributeHandlers) {
      EXPECT_NE(handlers->find(CString("is-boolean")), nullptr);
      EXPECT_NE(handlers->find(CString("state-names")), nullptr);
    }
    // Every class keeps CObject's bridged release.
    EXPECT_NE(object->getClassEventHandlers()->find(CString("release-child-bridged")), nullptr);
    // Released before the next case adds another child under the same name "c".
    object->releaseObject();
  }
}

// The converters of the shared document's "audio.paramcvt", with the
// attributes it declares, all initialise and take their label and step mode.
TEST_F(CConverterTest, TheDeclaredConvertersInitialiseWithTheirLabels) {
  struct Case {
    const char* name;
    const char* tag;
    // An initializer_list only points at its elements. They stay alive here because the braces
    // initialise this member directly inside the local array; a copy of the list kept longer than
    // that array would dangle.
    test::CAttrList attrs;
    const char* label;
    bool isDiscrete;
  };
  const Case cases[] = {
      {"gain",
       "audio:cvt-gain",
       {{"is-discrete", "false"},
        {"scale-power", "1.0"},
        {"scale-threshold", "-1.0"},
        {"decimals", "1"},
        {"label", "dB"}},
       "dB",
       false},
      {"freq",
       "audio:cvt-freq",
       {{"is-discrete", "false"}, {"scale-power", "1.0"}, {"scale-threshold", "-1.0"}, {"label", "Hz"}},
       "Hz",
       false},
      {"bw", "audio:cvt-bw", {{"is-discrete", "false"}, {"label", "Oct"}}, "Oct", false},
      {"ratio", "audio:cvt-ratio", {{"is-discrete", "false"}, {"decimals", "2"}}, "", false},
      {"text", "audio:cvt-text", {{"is-discrete", "true"}}, "", true},
      {"real", "audio:cvt-real", {{"is-discrete", "false"}, {"decimals", "2"}}, "", false},
      {"real1", "audio:cvt-real", {{"is-discrete", "false"}, {"decimals", "1"}}, "", false},
      {"percent", "audio:cvt-percent", {{"is-discrete", "false"}, {"label", "%"}}, "%", false},
      {"time",
       "audio:cvt-time",
       {{"is-log", "false"},
        {"scale", "0.001"},
        {"is-exact", "false"},
        {"is-precise", "false"},
        {"label", "ms"}},
       "ms",
       false},
      {"time-sec",
       "audio:cvt-time",
       {{"is-log", "false"},
        {"scale", "1.0"},
        {"is-exact", "false"},
        {"is-precise", "false"},
        {"label", "s"}},
       "s",
       false},
      {"enum", "audio:cvt-enum", {{"is-discrete", "true"}}, "", true},
      {"enum-enable",
       "audio:cvt-enum",
       {{"is-discrete", "true"}, {"is-boolean", "true"}, {"state-names", "Off;On"}},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* converter = make<CAudioParamConverter>(c.tag, c.name, c.attrs);
    // make records non-fatal failures and may return null, so the test has to stop here before the
    // pointer is used.
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(str(converter->getLabel()), c.label);
    EXPECT_EQ(converter->isDiscrete(), c.isDiscrete);
    // The "shared::" path works because SetUp installed the fixture's root as the shared tree
    // root. The cases use different names, since the earlier converters are still in the tree and
    // must not be found instead.
    EXPECT_EQ(shared_->findObject(CString::concat(CString("shared::"), c.name)), converter);
  }
}

// The library's own shared document declares the same converters.
TEST_F(CConverterTest, TheSharedDocumentDeclaresTheConverters) {
  // The resource tables are registered before the load, which names its file without any path.
  CResourceMap::registerResources(gKelEmbeddedResources);
  CResourceMap::registerResources(gKelPresetResources);
  CError* error = shared_->loadXMLData(CString("SharedData.xml"), true);
  ASSERT_EQ(error, nullptr) << test::takeConverterErrorLines(error);
  // No attributes are listed in this table: the labels and step modes have to come from the loaded
  // document itself.
  struct Case {
    const char* path;
    bool (*isRightClass)(CObject*);
    const char* label;
    bool isDiscrete;
  };
  const Case cases[] = {
      {"shared::audio.paramcvt.gain", &isA<CAudioParamConverterGain>, "dB", false},
      {"shared::audio.paramcvt.freq", &isA<CAudioParamConverterFreq>, "Hz", false},
      {"shared::audio.paramcvt.bw", &isA<CAudioParamConverterBW>, "Oct", false},
      {"shared::audio.paramcvt.ratio", &isA<CAudioParamConverterRatio>, "", false},
      {"shared::audio.paramcvt.text", &isA<CAudioParamConverterText>, "", true},
      {"shared::audio.paramcvt.real", &isA<CAudioParamConverterReal>, "", false},
      {"shared::audio.paramcvt.real1", &isA<CAudioParamConverterReal>, "", false},
      {"shared::audio.paramcvt.percent", &isA<CAudioParamConverterPercent>, "%", false},
      {"shared::audio.paramcvt.time", &isA<CAudioParamConverterTime>, "ms", false},
      {"shared::audio.paramcvt.time-sec", &isA<CAudioParamConverterTime>, "s", false},
      {"shared::audio.paramcvt.enum", &isA<CAudioParamConverterEnum>, "", true},
      {"shared::audio.paramcvt.enum-enable", &isA<CAudioParamConverterEnum>, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CObject* object = shared_->findObject(CString(c.path));
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(c.isRightClass(object));
    auto* converter = dynamic_cast<CAudioParamConverter*>(object);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(str(converter->getLabel()), c.label);
    EXPECT_EQ(converter->isDiscrete(), c.isDiscrete);
  }
  // This path drops the "shared::" prefix used in the table; searched from the shared root, the
  // short form has to reach the converter as well.
  auto* gain = dynamic_cast<CAudioParamConverterGain*>(shared_->findObject(CString("audio.paramcvt.gain")));
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->getDecimals(), 1);
  EXPECT_EQ(gain->getScalePower(), 1.0);
  EXPECT_EQ(gain->getScaleThreshold(), -1.0);
  auto* real1 = dynamic_cast<CAudioParamConverterReal*>(shared_->findObject(CString("audio.paramcvt.real1")));
  ASSERT_NE(real1, nullptr);
  EXPECT_EQ(real1->getDecimals(), 1);
  auto* ratio =
      dynamic_cast<CAudioParamConverterRatio*>(shared_->findObject(CString("audio.paramcvt.ratio")));
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->getDecimals(), 2);
  auto* timeSec =
      dynamic_cast<CAudioParamConverterTime*>(shared_->findObject(CString("audio.paramcvt.time-sec")));
  ASSERT_NE(timeSec, nullptr);
  EXPECT_EQ(timeSec->getScale(), 1.0);
  auto* time = dynamic_cast<CAudioParamConverterTime*>(shared_->findObject(CString("audio.paramcvt.time")));
  ASSERT_NE(time, nullptr);
  // 0.001 has no exact binary form, so this exact comparison holds only if the attribute text is
  // parsed to the same nearest double as the literal.
  EXPECT_EQ(time->getScale(), 0.001);
  auto* enable =
      dynamic_cast<CAudioParamConverterEnum*>(shared_->findObject(CString("audio.paramcvt.enum-enable")));
  ASSERT_NE(enable, nullptr);
  EXPECT_TRUE(enable->isBoolean());
  // The count is asserted first because the next line reads index 1.
  ASSERT_EQ(enable->getStateNames().count(), 2);
  EXPECT_EQ(str(enable->getStateNames()[1]), "On");
  auto* plainEnum =
      dynamic_cast<CAudioParamConverterEnum*>(shared_->findObject(CString("audio.paramcvt.enum")));
  ASSERT_NE(plainEnum, nullptr);
  EXPECT_FALSE(plainEnum->isBoolean());
  EXPECT_EQ(plainEnum->getStateNames().count(), 0);
}

//==== linear mapping and limiting

TEST_F(CConverterTest, TheLinearMappingAndItsInverse) {
  auto* real = make<CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "2"}});
  CAudioParamInfo info;
  setRanges(info, {{-72.0, 0.0}, {5.0, 0.05}});
  struct Case {
    i32 position;
    f64 n;
    f64 x;
  };
  // From -72 to 0, n = 0.25 gives -72 + 0.25 * 72 = -54. The second range runs downwards from 5 to
  // 0.05, and its middle is (5 + 0.05) / 2 = 2.525.
  const Case cases[] = {
      {0, 0.0, -72.0}, {0, 0.25, -54.0}, {0, 1.0, 0.0},   {0, 1.5, 36.0}, {0, -0.5, -108.0}, // not limited
      {1, 0.0, 5.0},   {1, 1.0, 0.05},   {1, 0.5, 2.525},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " n " << c.n);
    EXPECT_NEAR(real->normalizedToReal(info, c.position, c.n), c.x, 1e-12);
    // For this converter the displayed value equals the real value, so one expected x serves both
    // mappings. A converter with a display unit, such as the time converter, differs here.
    EXPECT_NEAR(real->normalizedToDisplay(info, c.position, c.n), c.x, 1e-12);
    // The inverse starts from the tabulated x and not from the result above, so matching mistakes
    // in the two directions cannot cancel out.
    EXPECT_NEAR(real->realToNormalized(info, c.position, c.x), c.n, 1e-12);
  }
}

TEST_F(CConverterTest, DisplayToNormalizedLimitsToTheRangeInEitherOrder) {
  auto* real = make<CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "2"}});
  CAudioParamInfo info;
  setRanges(info, {{5.0, 0.05}, {-72.0, 0.0}});
  struct Case {
    i32 position;
    f64 d;
    f64 n;
  };
  // In the range from 5 down to 0.05, 10 is limited to 5 and gives 0, while 0.01 is limited to
  // 0.05 and gives 1. In the rising range, -36 is halfway between -72 and 0 and gives 0.5.
  const Case cases[] = {
      {0, 10.0, 0.0},   {0, 0.01, 1.0}, {0, 5.0, 0.0},   {0, 0.05, 1.0},
      {1, -100.0, 0.0}, {1, 3.0, 1.0},  {1, -36.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " d " << c.d);
    EXPECT_DOUBLE_EQ(real->displayToNormalized(info, c.position, c.d), c.n);
  }
  // NaN comes back as NaN. Limiting does not turn it into one of the bounds, so a caller that
  // needs a usable number has to test for it separately.
  EXPECT_TRUE(std::isnan(CAudioParamConverter::limitToRange(info, 0, std::nan(""))));
}

TEST_F(CConverterTest, APositionWithoutARangeCountsAsZeroToOne) {
  CAudioParamInfo info;
  // Only position 0 gets a range, so positions 1, 3 and -1 lie outside the stored arrays and must
  // fall back to 0 and 1 instead of reading past them. The 7.0 at position 3 is therefore limited
  // to 1.
  setRanges(info, {{10.0, 20.0}});
  EXPECT_EQ(CAudioParamConverter::rangeMin(info, 1), 0.0);
  EXPECT_EQ(CAudioParamConverter::rangeMax(info, 1), 1.0);
  EXPECT_EQ(CAudioParamConverter::rangeMin(info, -1), 0.0);
  EXPECT_EQ(CAudioParamConverter::limitToRange(info, 3, 7.0), 1.0);
}

//==== logarithmic mapping

TEST_F(CConverterTest, LogarithmicMappingWithoutThreshold) {
  auto* plain = make<CAudioParamConverterFreq>(
      "audio:cvt-freq", "freq", {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}, {"label", "Hz"}});
  // The threshold is left out and so defaults to -1, which means none. The two converters then
  // differ only in their power.
  auto* squared = make<CAudioParamConverterFreq>("audio:cvt-freq", "freq2", {{"scale-power", "2"}});
  CAudioParamInfo info;
  setRanges(info, {{20.0, 21000.0}});
  struct Case {
    const CAudioParamConverterLog* converter;
    f64 n;
    f64 hz;
  };
  // 20 * 1050^n', with n' = n^(1/p).
  const Case cases[] = {
      {plain, 0.0, 20.0},
      {plain, 0.5, 20.0 * std::sqrt(1050.0)},
      {plain, 1.0, 21000.0},
      {plain, 0.25, 20.0 * std::pow(1050.0, 0.25)},
      {squared, 0.25, 20.0 * std::sqrt(1050.0)},
      {squared, 0.0, 20.0},
      {squared, 1.0, 21000.0},
      {squared, 0.81, 20.0 * std::pow(1050.0, 0.9)},
  };
  // 1050 is 21000 / 20. With power 2, n = 0.25 becomes n' = sqrt(0.25) = 0.5, the place the plain
  // converter reaches at n = 0.5, so both give 20 * sqrt(1050), about 648.07.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "power " << c.converter->getScalePower() << " n " << c.n);
    const f64 hz = c.converter->normalizedToReal(info, 0, c.n);
    // The tolerance grows with the value because the results span 20 to 21000. A fixed 1e-12 would
    // be finer than the spacing of doubles near 21000.
    EXPECT_NEAR(hz, c.hz, c.hz * 1e-12);
    // Fed with the computed value, so this checks the round trip; the table checks the forward
    // direction on its own.
    EXPECT_NEAR(c.converter->realToNormalized(info, 0, hz), c.n, 1e-12);
  }
  // Plain numbers instead of a formula, so a mistake in the expression used by the table would
  // show up here.
  EXPECT_NEAR(plain->normalizedToReal(info, 0, 0.5), 648.07, 0.005);
  EXPECT_NEAR(squared->normalizedToReal(info, 0, 0.25), 648.07, 0.005);
}

TEST_F(CConverterTest, LogarithmicMappingWithThreshold) {
  auto* plain =
      make<CAudioParamConverterGain>("audio:cvt-gain", "g", {{"scale-threshold", "0.5"}, {"decimals", "1"}});
  auto* squared = make<CAudioParamConverterGain>(
      "audio:cvt-gain", "g2", {{"scale-threshold", "0.5"}, {"scale-power", "2"}, {"decimals", "1"}});
  CAudioParamInfo info;
  setRanges(info, {{0.1, 10.0}});
  struct Case {
    const CAudioParamConverterLog* converter;
    f64 n;
    f64 x;
  };
  // The threshold is the place of 1.0; the power shapes only the part below it.
  const Case cases[] = {
      {plain, 0.0, 0.1},   {plain, 0.25, std::sqrt(0.1)},
      {plain, 0.5, 1.0},   {plain, 0.75, std::sqrt(10.0)},
      {plain, 1.0, 10.0},  {squared, 0.125, std::sqrt(0.1)},
      {squared, 0.5, 1.0}, {squared, 0.75, std::sqrt(10.0)},
      {squared, 0.0, 0.1},
  };
  // Below the threshold the curve runs from 0.1 to 1, and n = 0.25 is halfway: 0.1 * sqrt(10),
  // about 0.316. Above it the curve runs from 1 to 10, and n = 0.75 is halfway: sqrt(10), about
  // 3.16. With power 2, n = 0.125 is a quarter of the lower part, and sqrt(0.25) = 0.5 again means
  // halfway.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "power " << c.converter->getScalePower() << " n " << c.n);
    const f64 x = c.converter->normalizedToReal(info, 0, c.n);
    EXPECT_NEAR(x, c.x, c.x * 1e-12);
    EXPECT_NEAR(c.converter->realToNormalized(info, 0, x), c.n, 1e-12);
  }
  EXPECT_NEAR(plain->normalizedToReal(info, 0, 0.25), 0.316, 0.0005);
  EXPECT_NEAR(plain->normalizedToReal(info, 0, 0.75), 3.16, 0.005);
}

TEST_F(CConverterTest, AThresholdOfOneLeavesTheTopAtOne) {
  auto* gain =
      make<CAudioParamConverterGain>("audio:cvt-gain", "g", {{"scale-threshold", "1"}, {"decimals", "1"}});
  CAudioParamInfo info;
  setRanges(info, {{0.1, 10.0}});
  // With the threshold at 1 the part above it has no width, so n = 1 gives 1.0 and the range
  // maximum of 10 is never reached. A formula that divides by 1 - threshold would divide by zero
  // here.
  EXPECT_DOUBLE_EQ(gain->normalizedToReal(info, 0, 1.0), 1.0);
  // The lower part now fills the whole travel, so n = 0.5 is halfway between 0.1 and 1 on the
  // logarithmic scale.
  EXPECT_NEAR(gain->normalizedToReal(info, 0, 0.5), std::sqrt(0.1), 1e-12);
}

TEST_F(CConverterTest, LogarithmicAttributesAndTheirRefusal) {
  struct Case {
    test::CAttrList attrs;
    f64 power;
    f64 threshold;
  };
  // Missing and unreadable texts both leave the defaults, 1.0 for the power and -1.0 for the
  // threshold, and raise no error. A threshold of -3 is stored as given and not changed to -1.
  const Case accepted[] = {
      {{}, 1.0, -1.0},
      {{{"scale-power", "abc"}, {"scale-threshold", "x"}}, 1.0, -1.0},
      {{{"scale-power", "0.5"}, {"scale-threshold", "1"}}, 0.5, 1.0},
      {{{"scale-threshold", "-3"}}, 1.0, -3.0},
  };
  for (const Case& c : accepted) {
    auto* freq = make<CAudioParamConverterFreq>("audio:cvt-freq", "f", c.attrs);
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(freq->getScalePower(), c.power);
    EXPECT_EQ(freq->getScaleThreshold(), c.threshold);
    freq->releaseObject();
  }

  struct Refused {
    test::CAttrList attrs;
    const char* message;
  };
  // Zero and negative powers are refused, and so is a threshold above 1, while exactly 1 passed in
  // the accepted cases. The message shows the value without padding, as 1.5 and not 1.5000.
  const Refused refused[] = {
      {{{"scale-power", "0"}}, "Invalid 'scale-power' attribute value 0 specified."},
      {{{"scale-power", "-1"}}, "Invalid 'scale-power' attribute value -1 specified."},
      {{{"scale-threshold", "1.5"}}, "Invalid 'scale-threshold' attribute value 1.5 specified."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    const std::string freqLines = initError("audio:cvt-freq", r.attrs);
    EXPECT_EQ(freqLines.substr(0, freqLines.find('\n')), r.message);
    // The trace has to name the base converter, even though a frequency converter was made. The
    // bracket directly after the name keeps the longer name of a derived class from matching.
    EXPECT_NE(freqLines.find("Sources/Audio/Converters/CAudioParamConverter( "), std::string::npos)
        << freqLines;
    EXPECT_NE(freqLines.find(" // failing"), std::string::npos) << freqLines;
    // The gain converter passes it on with its own trace line.
    const std::string gainLines = initError("audio:cvt-gain", r.attrs);
    EXPECT_EQ(gainLines.substr(0, gainLines.find('\n')), r.message);
    EXPECT_NE(gainLines.find("Sources/Audio/Converters/CAudioParamConverterGain( "), std::string::npos)
        << gainLines;
  }
}

//==== rounding mapping

TEST_F(CConverterTest, TheRoundingMappingGivesWholeNumbers) {
  auto* converter = make<CAudioParamConverterEnum>("audio:cvt-enum", "enum", {});
  CAudioParamInfo info;
  setRanges(info, {{0.0, 3.0}, {-2.0, 2.0}});
  struct Case {
    i32 position;
    f64 n;
    f64 x;
  };
  // Over 0 to 3, n = 0.49 gives 1.47 and rounds to 1, while 0.5 gives 1.5 and rounds to 2; 1/6
  // lands on 0.5 and rounds up to 1. Over -2 to 2, n = 0.126 gives -1.496, just past the half, and
  // rounds to -1.
  const Case cases[] = {
      {0, 0.0, 0.0},
      {0, 0.49, 1.0},
      {0, 0.5, 2.0},
      {0, 1.0, 3.0},
      {0, 1.0 / 6.0, 1.0},
      // Halves round away from zero: -0.5 gives -1, -1.5 gives -2.
      {1, 0.5, 0.0},
      {1, 0.375, -1.0},
      {1, 0.625, 1.0},
      {1, 0.125, -2.0},
      {1, 0.126, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " n " << c.n);
    // Compared exactly, since the result has to be a whole number and not merely close to one.
    EXPECT_EQ(converter->normalizedToReal(info, c.position, c.n), c.x);
  }
  // The inverse does not round: 2 in the range 0 to 3 gives 2/3. Going there and back is therefore
  // not lossless: n = 0.49 maps to 1, which maps back to 1/3.
  EXPECT_DOUBLE_EQ(converter->realToNormalized(info, 0, 2.0), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(converter->realToNormalized(info, 1, 1.0), 0.75);
}

//==== the audio side

// Texts the kinds print need no storage beyond the string object itself, so
// printing for the host allocates nothing; the mappings are arithmetic only.
TEST_F(CConverterTest, PrintedTextsFitTheStringsInlineBuffer) {
  // Ten decimals is the largest count the real converter accepts, so the number texts come out
  // long. The time converter has to be given a scale, because its initialisation fails without
  // one.
  const CAudioParamConverter* converters[] = {
      make<CAudioParamConverterBW>("audio:cvt-bw", "bw", {}),
      make<CAudioParamConverterEnum>("audio:cvt-enum", "enum",
                                     {{"state-names", "Lo-pass 24|LP24;Hi-pass 24"}}),
      make<CAudioParamConverterFreq>("audio:cvt-freq", "freq", {}),
      make<CAudioParamConverterGain>("audio:cvt-gain", "gain", {{"decimals", "10"}}),
      make<CAudioParamConverterPercent>("audio:cvt-percent", "percent", {}),
      make<CAudioParamConverterRatio>("audio:cvt-ratio", "ratio", {{"decimals", "10"}}),
      make<CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "10"}}),
      make<CAudioParamConverterText>("audio:cvt-text", "text", {}),
      make<CAudioParamConverterTime>("audio:cvt-time", "time", {{"scale", "0.001"}, {"is-precise", "true"}}),
  };
  CAudioParamInfo info;
  // The minimum stays above 0 because the logarithmic mapping works with max / min, which has no
  // finite value for a minimum of 0.
  setRanges(info, {{0.001, 100000.0}});
  for (const CAudioParamConverter* converter : converters) {
    ASSERT_NE(converter, nullptr);
    SCOPED_TRACE(str(converter->getFullName()));
    // 0.125 is an exact binary fraction, so the sum reaches 1.0 without error and the loop runs
    // for exactly nine values. A step such as 0.1 would gather rounding errors and could miss the
    // end.
    for (f64 n = 0.0; n <= 1.0; n += 0.125) {
      const f64 value = converter->normalizedToReal(info, 0, n);
      // Mode 1 is the compact form, which picks its own number of decimals, so it can differ in
      // length from the other modes.
      for (i32 mode = 0; mode <= 3; ++mode) {
        const CString text = converter->realToText(info, 0, noData_, mode, value);
        EXPECT_TRUE(text.isInline()) << str(text) << " mode " << mode;
      }
    }
  }
}

//==== text helpers

TEST(CAudioParamConverterTextHelpers, FixedAndIntegerTexts) {
  struct Case {
    f64 y;
    i32 decimals;
    const char* expected;
  };
  // 1.25 is exact in binary, so it is a true half and rounds away from zero. -0.004 rounds to zero
  // and loses its sign. The text for 1e30 is the largest 64-bit integer with the point set two
  // digits from the right, as for a value held in hundredths. NaN prints as zero.
  const Case cases[] = {
      {1.25, 1, "1.3"},
      {-1.25, 1, "-1.3"},
      {0.004, 2, "0.00"},
      {-0.004, 2, "0.00"},
      {648.07, 2, "648.07"},
      {1.0, 4, "1.0000"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {1e30, 2, "92233720368547758.07"}, // saturates instead of overflowing
      {std::nan(""), 1, "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << " with " << c.decimals);
    EXPECT_EQ(str(CAudioParamConverter::fixedText(c.y, c.decimals)), c.expected);
  }
  // Rounds to zero, and the minus sign has to go with it.
  EXPECT_EQ(str(CAudioParamConverter::integerText(-0.4)), "0");
  // The smallest 64-bit integer has no positive counterpart, so printing it by negating first
  // would overflow.
  EXPECT_EQ(str(CAudioParamConverter::integerText(-1e300)), "-9223372036854775808");
  // With no decimals the point is left out too.
  EXPECT_EQ(str(CAudioParamConverter::decimalText(12.345, 0)), "12");
  // Values beyond the 32-bit limits are clamped to them; a plain cast of 3e9 to a 32-bit integer
  // would be undefined behaviour.
  EXPECT_EQ(CAudioParamConverter::roundToInt32(3e9), INT32_MAX);
  EXPECT_EQ(CAudioParamConverter::roundToInt32(-3e9), INT32_MIN);
  EXPECT_EQ(CAudioParamConverter::roundToInt32(-2.5), -3);
}

} // namespace
} // namespace kel
