// Parameter filters: declarations, the six kinds on real parameters of a
// collector, attaching and detaching, undo, and two threads changing
// different sources of one filter.

#include "Audio/Params/CAudioParamFilter.h"
#include "Audio/Params/CAudioParamFilterCreatorTable.h"
#include "Audio/Params/CAudioParamFilterKinds.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Support/CAudioParamCollectorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using collectortest::applyFloat;
using collectortest::CDecl;
using collectortest::CSharedTree;
using collectortest::CTestInstance;
using collectortest::initWith;
using collectortest::makeInfo;
using paramtest::takeMessage;

// Copies one group out, so expected and actual values compare as plain vectors. An empty group
// yields an empty vector, and its value pointer is then never used.
std::vector<f64> groupOf(const CAudioParam* param, i32 group) {
  const CAudioParamStorage& values = param->getValues();
  const i32 n = values.getElementCount(group);
  const f64* v = values.getGroupValues(group);
  return n > 0 ? std::vector<f64>(v, v + n) : std::vector<f64>();
}

// Keeps the order of the list, which matters because filters tell their parameters apart by
// position: the AComp tests pass threshold, ratio, knee, attack and release in that order.
CStringList names(const std::vector<const char*>& list) {
  CStringList out;
  for (const char* name : list)
    out.add(CString(name));
  return out;
}

// Members are destroyed in reverse order of declaration, and the fixture depends on it: the
// filters go while the instance and its collector still exist, then the instance, then the infos
// its parameters were declared with. A new member that refers to one of these belongs below it.
class CAudioParamFilterTest : public testing::Test {
protected:
  // A parameter "name" declared with defValues (element size 1, storable).
  CAudioParam* declare(const char* name, const char* defValues, f64 min = -1.0e6, f64 max = 1.0e6) {
    // The instance is handed a reference to the info object, not to the vector slot. Growing the
    // vector moves only the unique_ptrs, so infos declared earlier stay at their address.
    infos_.push_back(makeInfo({.fullName = name, .min = min, .max = max, .defValues = defValues}));
    infos_.back()->setStorable(true);
    return instance_.declare(name, *infos_.back());
  }
  CAudioParam* param(const char* name) { return instance_.collector().getParam(CString(name)); }

  // Builds a filter of the given kind, binds it to the named parameters and runs it once, so the
  // destinations already hold derived values when this returns. The parameters have to be declared
  // first if the test expects results.
  template <class Filter> Filter* attach(const std::vector<const char*>& src, const std::vector<const char*>& dst) {
    auto* filter = new Filter();
    // The fixture takes ownership before init, so the filter is freed even when init reports an
    // error.
    filters_.emplace_back(filter);
    CError* error = filter->init(nullptr, &instance_.collector(), names(src), names(dst));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a pointer. The streamed text is evaluated only on failure, so
    // takeAllLines runs only when there is an error to print.
    EXPECT_EQ(error, nullptr) << paramtest::takeAllLines(error);
    filter->run();
    return filter;
  }
  // Destroying a filter is what detaches it from its sources; there is no separate detach call
  // here. Pointers returned by attach dangle afterwards.
  void detachAll() { filters_.clear(); }

  CSharedTree shared_;
  std::vector<std::unique_ptr<CAudioParamInfo>> infos_; // outlive the parameters
  CTestInstance instance_;
  std::vector<std::unique_ptr<CAudioParamFilter>> filters_; // go first
};

//==== declarations and init

class CAudioParamFilterDefTest : public testing::Test {
protected:
  CAudioParamFilterDefTest() {
    // The definitions below are created by tag, so the table has to be registered before the first
    // addChild. An error returned by the registration is discarded.
    destroyError(CApplication::registerCreatorTable(kAudioParamFilterCreatorTable));
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
  }
  // Runs before the members are destroyed, so the object tree is released while shared_ still
  // exists.
  ~CAudioParamFilterDefTest() override { root_->releaseObject(); }

  CSharedTree shared_;
  CObject* root_ = nullptr;
};

TEST_F(CAudioParamFilterDefTest, EachTagMakesItsKindAndMissingNamesFail) {
  struct Case {
    const char* tag;
    const char* src;
    const char* dst;
    // Text the init error must contain; empty means init has to succeed.
    std::string error;
  };
  // Empty entries in a list are skipped, so "xo-freq-sorted,,xo-band-count" is accepted while ",,"
  // counts as no names at all. A null src leaves the attribute out and must give the same error as
  // a list without names.
  const Case cases[] = {
      {"audio:param-filter-freqsort", "xo-freq, xo-count", "xo-freq-sorted,,xo-band-count", ""},
      {"audio:param-filter-ratio", "comp-ratio", "a,b,c", ""},
      {"audio:param-filter-acomp", nullptr, "g", "No source parameters defined."},
      {"audio:param-filter-acomp", ",,", "g", "No source parameters defined."},
      {"audio:param-filter-bypass-ms", "a", "", "No destination parameters defined."},
      {"audio:param-filter-bypass-os", "a,b", ",", "No destination parameters defined."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " src=" + (c.src != nullptr ? c.src : "(none)"));
    auto* def = collectortest::addChild<CAudioParamFilterDef>(root_, c.tag, "paramFilter");
    ASSERT_NE(def, nullptr);
    std::vector<std::pair<const char*, const char*>> attrs{{"dst", c.dst}};
    if (c.src != nullptr)
      attrs.emplace_back("src", c.src);
    const std::string lines = initWith(def, attrs);
    if (c.error.empty()) {
      EXPECT_EQ(lines, "");
    } else {
      // The report is searched for a substring because it holds more than the message. It must
      // also contain the name of the definition, so a user can tell which filter is wrong.
      EXPECT_NE(lines.find(c.error), std::string::npos) << lines;
      EXPECT_NE(lines.find("paramFilter"), std::string::npos) << lines;
    }
    def->releaseObject();
  }

  auto* def = collectortest::addChild<CAudioParamFilterDef>(root_, "audio:param-filter-freqsort", "sort");
  ASSERT_EQ(initWith(def, {{"src", " xo-freq ,,xo-count"}, {"dst", "xo-freq-sorted,xo-band-count"}}), "");
  // " xo-freq ,,xo-count" splits into three pieces; the empty one is dropped and two names remain.
  EXPECT_EQ(def->getSrcNames().count(), 2);
  EXPECT_EQ(def->getDstNames().count(), 2);
  // The caller owns the filter that createFilter returns. It is neither initialised nor attached
  // here; only its kind is checked.
  std::unique_ptr<CAudioParamFilter> filter(def->createFilter());
  EXPECT_NE(dynamic_cast<CAudioParamFilterFreqSort*>(filter.get()), nullptr);
}

TEST_F(CAudioParamFilterTest, InitChecksTheCountsOfEachKind) {
  // The filters are raw pointers created along with the table; the loop below takes ownership of
  // one per pass.
  struct Case {
    CAudioParamFilter* filter;
    i32 srcCount;
    i32 dstCount;
    std::string message;
  };
  // The cases sit on the edges of the accepted ranges. AComp refuses 4 and 10 sources and takes 9;
  // Ratio refuses 2 and 10 destinations; BypassOS needs a second source, while BypassGroupSolo is
  // content with one.
  const Case cases[] = {
      {new CAudioParamFilterAComp(), 4, 1, "Not enough source parameters 4 defined in the param filter (required 5)."},
      {new CAudioParamFilterAComp(), 10, 1, "Too many source parameters 10 defined in the param filter."},
      {new CAudioParamFilterAComp(), 9, 1, ""},
      {new CAudioParamFilterRatio(), 1, 2,
       "Not enough destination parameters 2 defined in the param filter (required 3)."},
      {new CAudioParamFilterRatio(), 1, 10, "Too many destination parameters 10 defined in the param filter."},
      {new CAudioParamFilterBypassOS(), 1, 1, "Not enough source parameters 1 defined in the param filter (required 2)."},
      {new CAudioParamFilterBypassGroupSolo(), 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::unique_ptr<CAudioParamFilter> filter(c.filter);
    // The generated names s0, s1, d0 and so on are never declared as parameters, and init still
    // succeeds when the counts fit. Declaration matters only later, when the filter runs.
    CStringList srcNames;
    CStringList dstNames;
    for (i32 i = 0; i < c.srcCount; ++i)
      srcNames.add(CString(("s" + std::to_string(i)).c_str()));
    for (i32 i = 0; i < c.dstCount; ++i)
      dstNames.add(CString(("d" + std::to_string(i)).c_str()));
    CError* error = filter->init(nullptr, &instance_.collector(), srcNames, dstNames);
    if (c.message.empty()) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(filter->getSources().count(), c.srcCount);
    } else {
      ASSERT_NE(error, nullptr);
      const std::string lines = paramtest::takeAllLines(error);
      EXPECT_NE(lines.find(c.message), std::string::npos) << lines;
      // The error must also carry the source path of the filter code, not just the message.
      EXPECT_NE(lines.find("Audio/Params/CAudioParamFilter"), std::string::npos) << lines;
    }
  }
}

//==== FreqSort

TEST_F(CAudioParamFilterTest, FreqSortSortsTheCountedFrequenciesAndCountsTheBands) {
  // The default of 1000 is used by one case below: with {4000} and a count of 2, the missing
  // second element reads as 1000 and sorts to the front.
  CAudioParam* freq = declare("xo-freq", "1000");
  CAudioParam* count = declare("xo-count", "0");
  CAudioParam* sorted = declare("xo-freq-sorted", "0");
  CAudioParam* bands = declare("xo-band-count", "1");
  attach<CAudioParamFilterFreqSort>({"xo-freq", "xo-count"}, {"xo-freq-sorted", "xo-band-count"});

  struct Case {
    std::vector<f64> freqs;
    f64 count;
    std::vector<f64> sorted;
    f64 bands;
  };
  // The count picks elements from the front before sorting. With {300, 200, 100} and a count of 2,
  // the 100 is left out although it is the lowest, and 300, 200 become 200, 300. The band count is
  // the rounded count plus one, so 2 crossovers give 3 bands and none give 1.
  const Case cases[] = {
      {{4000, 400}, 2, {400, 4000}, 3},
      {{4000, 400}, 0, {}, 1},
      {{4000, 400}, 1, {4000}, 2},
      {{300, 200, 100}, 2, {200, 300}, 3},
      {{300, 200, 100}, 3, {100, 200, 300}, 4},
      {{500, 500}, 2, {500, 500}, 3},
      // Elements the frequency list lacks read as its default 1000.
      {{4000}, 2, {1000, 4000}, 3},
      {{4000, 400}, 1.5, {400, 4000}, 3}, // the count rounds half away from zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " first " << c.freqs[0]);
    // The final true makes the list the whole content of the group, so elements of a longer
    // earlier list do not linger. Between these two changes the outputs still reflect the previous
    // count, hence the checks come after both.
    applyFloat(freq, 0, 0, c.freqs, true);
    applyFloat(count, 0, 0, {c.count}, true);
    EXPECT_EQ(groupOf(sorted, 0), c.sorted);
    EXPECT_EQ(groupOf(bands, 0), std::vector<f64>{c.bands});
  }

  // A negative count sends nothing.
  applyFloat(count, 0, 0, {-1}, true);
  // These are the results of the last table case, left untouched. A count of 0 behaves
  // differently: it empties the list and sets one band.
  EXPECT_EQ(groupOf(sorted, 0), (std::vector<f64>{400, 4000}));
  EXPECT_EQ(groupOf(bands, 0), std::vector<f64>{3});
}

TEST_F(CAudioParamFilterTest, AttachingComputesAtOnceAndDetachingStopsTheFilter) {
  CAudioParam* freq = declare("xo-freq", "1000");
  CAudioParam* count = declare("xo-count", "0");
  CAudioParam* sorted = declare("xo-freq-sorted", "0");
  applyFloat(freq, 0, 0, {4000, 400}, true);
  applyFloat(count, 0, 0, {2}, true);
  // No filter is attached yet, so the destination still shows its declared default although both
  // sources are set.
  EXPECT_EQ(groupOf(sorted, 0), std::vector<f64>{0});

  // Only the sorted list is given as destination; the band count may be left out for this kind.
  auto* filter = attach<CAudioParamFilterFreqSort>({"xo-freq", "xo-count"}, {"xo-freq-sorted"});
  EXPECT_TRUE(filter->isAttached());
  EXPECT_EQ(groupOf(sorted, 0), (std::vector<f64>{400, 4000}));
  EXPECT_EQ(freq->getFilters().count(), 1);

  detachAll();
  // Both sources must have dropped the filter, not just the first, or a later change would reach a
  // destroyed object.
  EXPECT_EQ(freq->getFilters().count(), 0);
  EXPECT_EQ(count->getFilters().count(), 0);
  applyFloat(freq, 0, 0, {9000, 100}, true);
  // Detaching leaves the last derived values in place; they are simply no longer updated.
  EXPECT_EQ(groupOf(sorted, 0), (std::vector<f64>{400, 4000}));
}

TEST_F(CAudioParamFilterTest, AnUndeclaredParameterMakesEveryRunDoNothing) {
  CAudioParam* freq = declare("xo-freq", "1000");
  declare("xo-count", "0");
  attach<CAudioParamFilterFreqSort>({"xo-freq", "xo-count"}, {"nobody-declared-this"});
  applyFloat(freq, 0, 0, {5, 4}, true);
  // The collector hands out an object for the name even though nobody declared it. Having no
  // layout shows that neither the run in attach nor the one after the change wrote values to it.
  EXPECT_FALSE(param("nobody-declared-this")->getValues().hasLayout());
}

//==== Ratio

TEST_F(CAudioParamFilterTest, RatioFoldsEveryElementIntoASlopeAndTwoFlags) {
  // A ratio above 1 is replaced by its reciprocal and sets the expand flag; a ratio up to 1 is
  // kept and sets the compress flag. So 4.0 gives 0.25 with flags 1 and 0, while exactly 1.0
  // counts as compressing. The defaults of the three destinations equal the result for 1.0.
  CAudioParam* ratio = declare("comp-ratio", "1");
  CAudioParam* folded = declare("comp-ratio0", "1");
  CAudioParam* expand = declare("comp-inverse0", "0");
  CAudioParam* compress = declare("comp-inverse1", "1");
  attach<CAudioParamFilterRatio>({"comp-ratio"}, {"comp-ratio0", "comp-inverse0", "comp-inverse1"});

  struct Case {
    std::vector<f64> ratio;
    std::vector<f64> folded, expand, compress;
  };
  const Case cases[] = {
      {{0.5}, {0.5}, {0}, {1}},                  // "2:1"
      {{2.0}, {0.5}, {1}, {0}},                  // "1:2"
      {{1.0}, {1.0}, {0}, {1}},                  // "1:1"
      {{0.25, 4.0, 1.0}, {0.25, 0.25, 1.0}, {0, 1, 0}, {1, 0, 1}}, // per element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio[0] << " x" << c.ratio.size());
    applyFloat(ratio, 0, 0, c.ratio, true);
    EXPECT_EQ(groupOf(folded, 0), c.folded);
    EXPECT_EQ(groupOf(expand, 0), c.expand);
    EXPECT_EQ(groupOf(compress, 0), c.compress);
  }

  // A change of one element recomputes that element only; another group
  // gets its own values.
  applyFloat(ratio, 0, 1, {0.5});
  // The table left {0.25, 4.0, 1.0} in the group. Without the final true only element 1 is
  // replaced, so the size stays 3 and the one expanding element turns into a compressing one.
  EXPECT_EQ(groupOf(folded, 0), (std::vector<f64>{0.25, 0.5, 1.0}));
  EXPECT_EQ(groupOf(expand, 0), (std::vector<f64>{0, 0, 0}));
  applyFloat(ratio, 1, 0, {8.0}, true);
  // 8.0 folds to 1/8 = 0.125, written to the same group index as the source.
  EXPECT_EQ(groupOf(folded, 1), std::vector<f64>{0.125});
  EXPECT_EQ(groupOf(expand, 1), std::vector<f64>{1});
}

//==== AComp

class CAudioParamFilterACompTest : public CAudioParamFilterTest {
protected:
  // Only declares the parameters. Each test attaches its own filter, because one of them needs a
  // sixth source.
  void SetUp() override {
    threshold_ = declare("comp-threshold", "0");
    ratio_ = declare("comp-ratio", "1");
    knee_ = declare("comp-knee", "6");
    attack_ = declare("comp-attack", "0.005");
    release_ = declare("comp-release", "0.15");
    gain_ = declare("compgain", "1");
  }
  // Sets all five sources and reads the gain after the last change; gains derived in between mix
  // old and new settings and are ignored. An AComp filter must already be attached.
  f64 gain(f64 threshold, f64 ratio, f64 knee, f64 attack, f64 release) {
    applyFloat(threshold_, 0, 0, {threshold}, true);
    applyFloat(ratio_, 0, 0, {ratio}, true);
    applyFloat(knee_, 0, 0, {knee}, true);
    applyFloat(attack_, 0, 0, {attack}, true);
    applyFloat(release_, 0, 0, {release}, true);
    const std::vector<f64> g = groupOf(gain_, 0);
    // NaN compares false with everything, so a result that is not exactly one element fails
    // whichever check the caller makes.
    return g.size() == 1 ? g[0] : std::nan("");
  }

  CAudioParam* threshold_ = nullptr;
  CAudioParam* ratio_ = nullptr;
  CAudioParam* knee_ = nullptr;
  CAudioParam* attack_ = nullptr;
  CAudioParam* release_ = nullptr;
  CAudioParam* gain_ = nullptr;
};

TEST_F(CAudioParamFilterACompTest, MakeUpGainFollowsTheCompressorSettings) {
  attach<CAudioParamFilterAComp>({"comp-threshold", "comp-ratio", "comp-knee", "comp-attack", "comp-release"},
                                 {"compgain"});

  // Hard knee, threshold below every test level: each level is reduced by
  // (1 - slope) of its excess, a closed form.
  auto hardKnee = [](f64 threshold, f64 slope, f64 attack, f64 release) {
    // The quietest level, 0.05, is about -26 dB. The closed form has no clamp for a negative
    // excess, so it holds only for thresholds below that, such as the -30 and -40 used here.
    const f64 amplitudes[4] = {0.05, 0.25, 0.75, 0.95};
    f64 power = 0.0;
    for (f64 a : amplitudes) {
      const f64 excess = 20.0 * std::log10(a) - threshold;
      // At threshold -30 and slope 0.5 the level 0.05 has an excess of about 3.98 dB, is reduced
      // by half of that, and gives a factor of about 0.795.
      const f64 g = std::pow(10.0, -(1.0 - slope) * excess / 20.0);
      power += g * g / 4.0;
    }
    // The weight fades the make-up gain out as the attack nears 0.05 s, and an attack longer than
    // the release scales it down further. An attack of 0.005 gives about 0.684; 0.02 with a
    // release of 0.01 gives about 0.368 * 0.5 = 0.184.
    const f64 w = (1.0 - std::sqrt(std::min(1.0, attack / 0.05))) * (attack > release ? release / attack : 1.0);
    // Blends between unity and the inverse of the RMS of the four factors; a weight of 0 gives
    // exactly 1.
    return w / std::sqrt(power) + (1.0 - w);
  };

  struct Case {
    const char* what;
    f64 threshold, ratio, knee, attack, release;
    f64 expected;
    f64 tolerance;
  };
  // A tolerance of 0 asks for exact equality, used where the weight is 0 or no level is reduced.
  // The 1:1 case allows 2e-3 around unity.
  const Case cases[] = {
      {"attack 0.05 s: weight 0", -30, 0.25, 6, 0.05, 0.15, 1.0, 0.0},
      {"attack 0.2 s: weight 0", -30, 0.25, 6, 0.2, 0.15, 1.0, 0.0},
      {"threshold above every level", 0, 0.25, 0, 0.005, 0.15, 1.0, 0.0},
      {"hard knee 2:1", -30, 0.5, 0, 0.005, 0.15, hardKnee(-30, 0.5, 0.005, 0.15), 1e-12},
      {"hard knee 4:1, attack above release", -40, 0.25, 0, 0.02, 0.01, hardKnee(-40, 0.25, 0.02, 0.01), 1e-12},
      {"1:1 is near unity", -40, 1.0, 6, 0.005, 0.15, 1.0, 2e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const f64 g = gain(c.threshold, c.ratio, c.knee, c.attack, c.release);
    if (c.tolerance == 0.0) {
      EXPECT_EQ(g, c.expected);
    } else {
      EXPECT_NEAR(g, c.expected, c.tolerance);
    }
  }

  // An expanding ratio 1:x gives the reciprocal of the gain for x:1.
  for (f64 x : {2.0, 4.0, 20.0}) {
    SCOPED_TRACE(x);
    // The ratio parameter is a slope, so 1/x compresses and x expands.
    const f64 compressing = gain(-24, 1.0 / x, 6, 0.01, 0.2);
    const f64 expanding = gain(-24, x, 6, 0.01, 0.2);
    // Without this check two gains of 1 would satisfy the product test as well.
    EXPECT_GT(compressing, 1.0);
    EXPECT_NEAR(compressing * expanding, 1.0, 1e-12);
  }
}

TEST_F(CAudioParamFilterACompTest, ASixthSourceSwitchedOffGivesUnity) {
  CAudioParam* enabled = declare("comp-enabled", "1");
  attach<CAudioParamFilterAComp>(
      {"comp-threshold", "comp-ratio", "comp-knee", "comp-attack", "comp-release", "comp-enabled"}, {"compgain"});
  // With these settings the gain is about 2.14 while the switch is on. Checking that first shows
  // that the unity below comes from the switch and not from the settings, which stay the same.
  EXPECT_GT(gain(-30, 0.25, 0, 0.005, 0.15), 1.5);
  applyFloat(enabled, 0, 0, {0.0}, true);
  EXPECT_EQ(groupOf(gain_, 0), std::vector<f64>{1.0});
}

//==== bypass flags

TEST_F(CAudioParamFilterTest, BypassMSIsOffWhenAPairIsUsedTwice) {
  CAudioParam* pairs = declare("ms-pairs", "0");
  CAudioParam* bypass = declare("mid-side-bypass", "0");
  attach<CAudioParamFilterBypassMS>({"ms-pairs"}, {"mid-side-bypass"});
  // The flag was declared as 0, so the 1 comes from the run in attach: a single element 0 names no
  // pair.
  EXPECT_EQ(groupOf(bypass, 0), std::vector<f64>{1});

  struct Case {
    std::vector<f64> pairs;
    f64 expected;
  };
  // A flag of 1 means bypassed. Repeated zeros do not count as a pair used twice, but {2, 0, 3, 2}
  // does, although the two uses of pair 2 are not neighbours.
  const Case cases[] = {
      {{1, 1, 0, 0}, 0}, {{1, 2, 0, 0}, 1}, {{0, 0, 0, 0}, 1}, {{2, 0, 3, 2}, 0},
      {{1.5, 2}, 0},  // 1.5 rounds to pair 2
      {{-1, -1}, 1},  // no pair
      {{1e12, 1e12}, 0}, // huge pair numbers are just numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pairs));
    applyFloat(pairs, 0, 0, c.pairs, true);
    EXPECT_EQ(groupOf(bypass, 0), std::vector<f64>{c.expected});
  }
}

TEST_F(CAudioParamFilterTest, BypassOSFollowsTheModesOfGroupZeroOnly) {
  CAudioParam* mode = declare("oversampling", "0");
  CAudioParam* host = declare("host-oversampling-mode", "0");
  CAudioParam* bypass = declare("oversampling-bypass", "0");
  attach<CAudioParamFilterBypassOS>({"oversampling", "host-oversampling-mode"}, {"oversampling-bypass"});

  struct Case {
    f64 mode, host, expected;
  };
  // Mode 1 bypasses unless the host value is -1, mode 0 bypasses only with host 0, and mode 2 does
  // not bypass with host 0. Values are rounded first, so 0.6 and 0.4 act as 1 and 0.
  const Case cases[] = {
      {1, 0, 1}, {1, 2, 1}, {1, -1, 0}, {0, 0, 1}, {0, 1, 0}, {0, -1, 0}, {2, 0, 0}, {0.6, 0.4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " host " << c.host);
    applyFloat(mode, 0, 0, {c.mode}, true);
    applyFloat(host, 0, 0, {c.host}, true);
    EXPECT_EQ(groupOf(bypass, 0), std::vector<f64>{c.expected});
  }

  // Group 1 of a source is ignored: the flag keeps what was set by hand.
  applyFloat(bypass, 0, 0, {7}, true);
  // The filter writes only 0 or 1 in the cases above, so 7 serves as a marker. The last case left
  // 0.6 and 0.4 in group 0, and a recompute would turn the 7 into 1.
  applyFloat(mode, 1, 0, {0}, true);
  EXPECT_EQ(groupOf(bypass, 0), std::vector<f64>{7});
}

TEST_F(CAudioParamFilterTest, BypassGroupSoloIsOffAsSoonAsAnyGroupSolos) {
  CAudioParam* solo = declare("channel-group-solo", "0");
  CAudioParam* bypass = declare("group-solo-bypass", "0");
  attach<CAudioParamFilterBypassGroupSolo>({"channel-group-solo"}, {"group-solo-bypass"});
  EXPECT_EQ(groupOf(bypass, 0), std::vector<f64>{1});

  struct Case {
    i32 group;
    std::vector<f64> values;
    f64 expected;
  };
  // Applied one after another: the groups accumulate.
  const Case steps[] = {
      {0, {0}, 1}, {2, {0.4}, 1}, {1, {}, 1}, {3, {1}, 0}, {3, {0}, 1}, {1, {0.5, 0}, 0}, {1, {0, 1}, 1},
  };
  // Only the first element of a group decides, after rounding. In group 1, {0.5, 0} rounds to a
  // solo and clears the flag, while {0, 1} sets it again. An empty group counts as not soloed, and
  // 0.4 rounds to 0. The result goes to group 0 whichever group changed.
  for (const Case& s : steps) {
    SCOPED_TRACE(testing::Message() << "group " << s.group << " " << testing::PrintToString(s.values));
    applyFloat(solo, s.group, 0, s.values, true);
    EXPECT_EQ(groupOf(bypass, 0), std::vector<f64>{s.expected});
  }
}

//==== undo

TEST_F(CAudioParamFilterTest, DerivedValuesAreNotRecordedAndUndoRecomputesThem) {
  CAudioParam* ratio = declare("comp-ratio", "1");
  CAudioParam* folded = declare("comp-ratio0", "1");
  // The two flags are not checked here, but the filter requires three destinations and does
  // nothing while one of them is undeclared.
  declare("comp-inverse0", "0");
  declare("comp-inverse1", "1");
  attach<CAudioParamFilterRatio>({"comp-ratio"}, {"comp-ratio0", "comp-inverse0", "comp-inverse1"});

  CAudioParamUndoData undo(CString("Ratio"), false, 0);
  CAudioParamChange change = collectortest::floatChange(0, 0, std::vector<f64>{4.0}, true);
  // The vector passed to floatChange is a temporary that is gone after that statement, so the
  // change is pointed at a local that lives until applyChange has read it.
  const std::vector<f64> four{4.0};
  change.values = four.data();
  change.setLayout(ratio->getValues().getLayout());
  // Applied directly instead of through applyFloat, so that the context can carry the undo record.
  ratio->applyChange(change, nullptr, CAudioParamChangeContext{&undo, nullptr, false});
  EXPECT_EQ(groupOf(folded, 0), std::vector<f64>{0.25});
  // The change also altered derived values, yet only the source has an entry. Recording the
  // destinations too would store values the filter recomputes anyway.
  EXPECT_EQ(undo.getEntryCount(), 1u);
  EXPECT_NE(undo.findParamEntry(CString("comp-ratio")), nullptr);

  undo.applyUndo(&instance_.collector());
  EXPECT_EQ(groupOf(ratio, 0), std::vector<f64>{1.0});
  // No entry exists for this parameter, so its return to 1.0 shows that undoing the source ran the
  // filter again.
  EXPECT_EQ(groupOf(folded, 0), std::vector<f64>{1.0});
}

//==== two threads

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CAudioParamFilterThreads = CAudioParamFilterTest;

// Host automation changes the crossover count while the editor changes the
// frequencies: different sources of one filter, on two threads. Each run
// locks both sources; without one update mutex for the filter's parameters
// the two threads would each hold one source and wait for the other.
TEST_F(CAudioParamFilterThreads, TwoThreadsChangingDifferentSourcesNeverDeadlock) {
  CAudioParam* freq = declare("xo-freq", "1000");
  CAudioParam* count = declare("xo-count", "0");
  CAudioParam* sorted = declare("xo-freq-sorted", "0");
  CAudioParam* bands = declare("xo-band-count", "1");
  attach<CAudioParamFilterFreqSort>({"xo-freq", "xo-count"}, {"xo-freq-sorted", "xo-band-count"});

  constexpr int kChanges = 100000;
  // The count cycles through 0, 1 and 2 and so never exceeds the two frequencies the editor
  // writes.
  std::thread automation([&] {
    for (int i = 0; i < kChanges; ++i)
      count->setValue(0, nullptr, nullptr, static_cast<f64>(i % 3));
  });
  // Both frequencies go in as one change, the first from 1001 to 5000 and the second from 100 to
  // 106, so the pair is always in descending order and needs sorting.
  std::thread editor([&] {
    for (int i = 0; i < kChanges; ++i)
      applyFloat(freq, 0, 0, {static_cast<f64>(5000 - i % 4000), static_cast<f64>(100 + i % 7)}, true);
  });
  // A deadlock would show as the test hanging here rather than as a failed check. Joining also has
  // to come before the locals captured by reference are read or go out of scope.
  automation.join();
  editor.join();

  // The last state of the sources decides the derived values.
  CAudioParamScope scope(freq, nullptr);
  const std::vector<f64> freqs = groupOf(freq, 0);
  // at() throws on an empty group instead of reading past the end. The last pass, i = 99999,
  // writes a count of 99999 % 3 = 0 and the frequencies {1001, 104}, so the expected list ends up
  // empty with one band.
  const i32 n = static_cast<i32>(groupOf(count, 0).at(0));
  // ASSERT, because the iterator range below is valid only if the list holds at least n elements.
  ASSERT_EQ(freqs.size(), 2u);
  std::vector<f64> expected(freqs.begin(), freqs.begin() + n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(groupOf(sorted, 0), expected);
  EXPECT_EQ(groupOf(bands, 0), std::vector<f64>{static_cast<f64>(n + 1)});
}

} // namespace
} // namespace kel
