#include "UI/Meters/CRulerScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

std::vector<std::string> labelTexts(const CRulerScale& s) {
  std::vector<std::string> out;
  for (const CRulerLabel& l : s.labels)
    out.push_back(l.text.toStdString());
  return out;
}

CRulerStep stepOf(f64 fine, f64 label, f64 coarse) {
  CRulerStep r;
  r.step[0] = fine;
  r.step[1] = label;
  r.step[2] = coarse;
  return r;
}

// A vertical ruler 201 pixels long over -60..6 dB.
CRulerScale dbScale() {
  CRulerScale s;
  s.coordStart = 0.0;
  s.coordEnd = 200.0;
  s.minValue = -60.0;
  s.maxValue = 6.0;
  s.labelFormat = "%.0f";
  s.labelSize = 13.0;
  s.labelSpacing = 1.6 * 13.0;
  s.steps = {stepOf(1, 3, 6), stepOf(3, 6, 12), stepOf(6, 12, 24)};
  return s;
}

TEST(CRulerScaleTest, ValueToCoordMapsEndsForBothOrientations) {
  struct Case {
    f64 start, end, value;
    bool inverted, absolute;
    f64 expected;
  };
  // Horizontal rulers run coordStart = width - 1 .. coordEnd = 0, vertical
  // ones 0 .. height - 1.
  const Case cases[] = {
      {99, 0, 0.0, false, true, 0.0},     {99, 0, 1.0, false, true, 99.0},   {99, 0, 0.5, false, true, 49.5},
      {0, 99, 1.0, false, true, 0.0},     {0, 99, 0.0, false, true, 99.0},   {0, 99, 0.0, true, true, 0.0},
      {0, 99, 0.25, false, false, 74.25}, {99, 0, 0.25, true, false, 74.25},
  };
  for (const Case& c : cases) {
    CRulerScale s;
    s.coordStart = c.start;
    s.coordEnd = c.end;
    EXPECT_DOUBLE_EQ(s.valueToCoord(c.inverted, c.absolute, c.value), c.expected)
        << c.start << ".." << c.end << " v " << c.value;
  }
}

TEST(CRulerScaleTest, LogAndPowerPositions) {
  CRulerScale s;
  s.coordStart = 0.0;
  s.coordEnd = 300.0;
  s.isLog = true;
  s.minValue = 20.0;
  s.maxValue = 20000.0;
  EXPECT_NEAR(s.valueToCoord(false, true, 200.0), 200.0, 1e-9);
  EXPECT_NEAR(s.valueToCoord(false, true, 2000.0), 100.0, 1e-9);
  // A logarithmic scale whose minimum is not positive puts everything at the minimum end.
  s.minValue = 0.0;
  EXPECT_DOUBLE_EQ(s.valueToCoord(false, true, 2000.0), 300.0);
  CRulerScale p;
  p.coordStart = 0.0;
  p.coordEnd = 100.0;
  p.power = 2.0;
  EXPECT_DOUBLE_EQ(p.valueToCoord(false, true, 0.5), 75.0);
  EXPECT_DOUBLE_EQ(p.valueToCoord(false, true, -0.5), 100.0); // below the range clamps before the curve
}

TEST(CRulerScaleTest, FormatsAreBoundedAndTidy) {
  struct Case {
    bool isLog;
    const char* format;
    f64 value;
    const char* expected;
  };
  const Case cases[] = {
      {true, "%.0f", 20000.0, "20k"},
      {true, "%.0f", 20.0, "20"},
      {false, "%.0f", 20000.0, "20000"},
      {false, "%.0f", -0.3, "0"},
      {false, "%.1f", -0.03, "0.0"},
      {false, "%.1f dB", -6.0, "-6.0 dB"},
      {false, "%s", 3.25, "3.2"},
      {false, "%d%f", 1.0, "1.0"},
      {false, "%f%f", 2.0, "2.0"},
      // The printed text is cut to its buffer of 64 bytes.
      {false, "%99.99f", 1e300, "100000000000000005250476025520442024870446858110815915491585411"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatRulerValue(c.isLog, CString(c.format), nullptr, c.value, 0.0, 1.0).toStdString(),
              c.expected)
        << c.format << " " << c.value;
}

TEST(CRulerScaleTest, LogRangeLabelsEndsAndDecades) {
  CRulerScale s;
  s.coordStart = 599.0; // horizontal, 600 pixels
  s.coordEnd = 0.0;
  s.isLog = true;
  s.minValue = 20.0;
  s.maxValue = 20000.0;
  s.labelFormat = "%.0f";
  s.labelSize = 30.0;
  s.labelSpacing = 48.0;
  s.steps = {stepOf(1, 1, 1)};
  s.computeTicks(false);
  const auto texts = labelTexts(s);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "20k");
  EXPECT_EQ(texts[1], "20");
  EXPECT_DOUBLE_EQ(s.labels[0].position, 599.0);
  EXPECT_DOUBLE_EQ(s.labels[1].position, 0.0);
  // Each text once: 20000 is the end itself and duplicates are removed.
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_NE(texts[i], texts[j]);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1k"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "100"), texts.end());
  // Every hairline of a logarithmic scale is at level 1.
  ASSERT_EQ(s.hairlines.size(), 1u);
  EXPECT_EQ(s.hairlines.begin()->first, 1);
}

TEST(CRulerScaleTest, LinearStepsAndZero) {
  CRulerScale s = dbScale();
  s.computeTicks(true);
  const auto texts = labelTexts(s);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "6");
  EXPECT_EQ(texts[1], "-60");
  EXPECT_EQ(texts[2], "0");
  // Ends and zero at level 3.
  ASSERT_EQ(s.hairlines[3].size(), 3u);
  EXPECT_DOUBLE_EQ(s.hairlines[3][2].position, 6.0 / 66.0 * 200.0);
  // 201 pixels for 66 dB: the first record whose label step spans more than 20.8 pixels is 12/24.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "-12"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "-3"), texts.end());
  for (const CRulerHairline& h : s.hairlines[0])
    EXPECT_TRUE(h.isFine);
  EXPECT_FALSE(s.hairlines[0].empty());
}

TEST(CRulerScaleTest, DegenerateRangesAndSteps) {
  struct Case {
    const char* name;
    f64 lo, hi, start, end;
    std::vector<CRulerStep> steps;
    size_t labels, hairlines;
  };
  const Case cases[] = {
      {"empty range", 0, 0, 0, 100, {stepOf(1, 2, 5)}, 0, 0},
      {"no length", 0, 10, 50, 50, {stepOf(1, 2, 5)}, 1, 0},
      {"no steps", 0, 10, 0, 100, {}, 2, 3}, // zero lies on the minimum end
      // Steps that never lead from the maximum to the minimum: the passes add nothing.
      {"zero step", 0, 10, 0, 100, {stepOf(0, 0, 0)}, 2, 3},
      {"negative step", 0, 10, 0, 100, {stepOf(-1, -2, -5)}, 2, 3},
      {"too fine", 0, 10, 0, 100, {stepOf(1e-9, 1e-9, 1e-9)}, 2, 3},
      {"nan step", 0, 10, 0, 100, {stepOf(NAN, NAN, NAN)}, 2, 3},
      {"nan range", NAN, 10, 0, 100, {stepOf(1, 2, 5)}, 0, 0},
      {"infinite range", -INFINITY, 0, 0, 100, {stepOf(1, 2, 5)}, 0, 0},
  };
  for (const Case& c : cases) {
    CRulerScale s;
    s.minValue = c.lo;
    s.maxValue = c.hi;
    s.coordStart = c.start;
    s.coordEnd = c.end;
    s.labelFormat = "%.0f";
    s.labelSize = 10;
    s.steps = c.steps;
    s.computeTicks(true);
    size_t hairlines = 0;
    for (const auto& level : s.hairlines)
      hairlines += level.second.size();
    EXPECT_EQ(s.labels.size(), c.labels) << c.name;
    EXPECT_EQ(hairlines, c.hairlines) << c.name;
  }
  // A relative step over a reversed range points away from the minimum.
  CRulerScale r;
  r.minValue = 10;
  r.maxValue = 0;
  r.coordStart = 0;
  r.coordEnd = 100;
  r.labelFormat = "%.0f";
  CRulerStep rel;
  for (int i = 0; i < 3; ++i) {
    rel.isRelative[i] = true;
    rel.fraction[i] = 0.25;
  }
  r.steps = {rel};
  r.computeTicks(true);
  EXPECT_EQ(r.labels.size(), 2u);
  // The same step as an absolute one walks the reversed range.
  r.steps = {stepOf(2.5, 2.5, 2.5)};
  r.computeTicks(true);
  EXPECT_EQ(labelTexts(r), (std::vector<std::string>{"0", "10", "2", "5", "8"}));
}

TEST(CRulerScaleTest, DuplicateTextsKeepTheNearestValue) {
  CRulerScale s;
  s.coordStart = 0;
  s.coordEnd = 1000;
  s.minValue = 0;
  s.maxValue = 3;
  s.labelSize = 1;
  s.steps = {stepOf(0.3, 0.3, 0.3)};
  s.labelFormat = "%.0f";
  s.computeTicks(true);
  // 2.7 ... 0.3: "3" and "0" are the ends' texts; of 2.4, 2.1, 1.8 and 1.5
  // (all "2") 2.1 is nearest to 2, of 1.2, 0.9 and 0.6 it is 0.9.
  EXPECT_EQ(labelTexts(s), (std::vector<std::string>{"3", "0", "2", "1"}));
  EXPECT_NEAR(s.labels[2].position, 1000.0 * (1 - 2.1 / 3), 1e-6);
  EXPECT_NEAR(s.labels[3].position, 1000.0 * (1 - 0.9 / 3), 1e-6);
  s.labelFormat = "%0.1f";
  s.computeTicks(true);
  const auto texts = labelTexts(s);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2.1"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2.4"), texts.end());
}

// The plain walk the duplicate removal must agree with: each text's first
// label looks through every later one.
std::vector<CRulerLabel> walkedDuplicates(std::vector<CRulerLabel> labels, const std::vector<f64>& values,
                                          i32 firstPassLabel) {
  const i32 n = static_cast<i32>(labels.size());
  std::vector<CRulerLabel> kept(labels.begin(), labels.begin() + firstPassLabel);
  for (i32 i = firstPassLabel; i < n; ++i) {
    const CString text = labels[static_cast<std::size_t>(i)].text;
    if (text.isEmpty())
      continue;
    bool isEndText = false;
    for (i32 j = 0; j < firstPassLabel; ++j)
      isEndText = isEndText || labels[static_cast<std::size_t>(j)].text == text;
    if (isEndText)
      continue;
    const f64 number = std::atof(text.toStdString().c_str());
    i32 best = i;
    f64 bestDistance = 999.0;
    for (i32 j = i; j < n; ++j) {
      if (!(labels[static_cast<std::size_t>(j)].text == text) || j >= static_cast<i32>(values.size()))
        continue;
      const f64 d = std::fabs(values[static_cast<std::size_t>(j)] - number);
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    kept.push_back(labels[static_cast<std::size_t>(best)]);
    for (i32 j = i; j < n; ++j)
      if (labels[static_cast<std::size_t>(j)].text == text)
        labels[static_cast<std::size_t>(j)].text = CString();
  }
  return kept;
}

// Random label lists (numbers of a few texts, empty texts, ties, values
// missing at the end) against the plain walk, small and large.
TEST(CRulerScaleTest, DuplicateRemovalAgreesWithThePlainWalk) {
  std::mt19937 random(7);
  for (const i32 n : {0, 1, 2, 5, 9, 40, 300, 20000}) {
    for (i32 round = 0; round < (n > 1000 ? 1 : 30); ++round) {
      const i32 texts = 1 + static_cast<i32>(random() % static_cast<u32>(n < 40 ? 6 : n / 20 + 1));
      std::vector<CRulerLabel> labels;
      std::vector<f64> values;
      for (i32 i = 0; i < n; ++i) {
        const i32 t = static_cast<i32>(random() % static_cast<u32>(texts + 1));
        const f64 value = static_cast<f64>(t) + 0.25 * static_cast<f64>(static_cast<i32>(random() % 5) - 2);
        labels.push_back({static_cast<f64>(i), t == texts ? CString() : CString(std::to_string(t).c_str())});
        values.push_back(value);
      }
      values.resize(values.size() - std::min<std::size_t>(values.size(), random() % 3));
      const i32 ends = n == 0 ? 0 : static_cast<i32>(random() % static_cast<u32>(std::min(n, 3) + 1));
      const std::vector<CRulerLabel> expected = walkedDuplicates(labels, values, ends);
      removeDuplicateRulerLabels(labels, values, ends);
      ASSERT_EQ(labels.size(), expected.size()) << n << " labels, round " << round;
      for (std::size_t k = 0; k < labels.size(); ++k) {
        EXPECT_EQ(labels[k].text.toStdString(), expected[k].text.toStdString()) << n << " labels, place " << k;
        EXPECT_EQ(labels[k].position, expected[k].position) << n << " labels, place " << k;
      }
    }
  }
}

// A ruler near the walk limit: a fine step that makes tens of thousands of
// labels of a thousand texts keeps each text once.
TEST(CRulerScaleTest, TheWalkLimitsLabelsLeaveOneOfEachText) {
  CRulerScale s;
  s.coordStart = 0;
  s.coordEnd = 1000;
  s.minValue = 0;
  s.maxValue = 1000;
  s.labelSize = 1;
  s.steps = {stepOf(0.0125, 0.0125, 0.0125)};
  s.labelFormat = "%.0f";
  s.computeTicks(true);
  std::vector<std::string> texts = labelTexts(s);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
  EXPECT_GT(texts.size(), 900u);
}

// With overlaps hidden, no finer line stands by a coarse one and no two
// labels stand closer than a label's size; hiding takes lines and labels
// away. The last case walks to the walk limit (over 78,000 candidates a
// pass), where looking at every earlier line and label for each candidate
// took over a minute.
TEST(CRulerScaleTest, HiddenOverlapsLeaveNoLineByACoarseOneAndNoLabelsTouching) {
  struct SCase {
    const char* what;
    f64 minValue, maxValue, length, labelSize;
    std::vector<CRulerStep> steps;
    bool waveform;
  };
  const SCase cases[] = {
      {"dB", -60.0, 6.0, 200.0, 13.0, {stepOf(1, 3, 6), stepOf(3, 6, 12)}, false},
      {"dB waveform", -60.0, 6.0, 200.0, 13.0, {stepOf(1, 3, 6)}, true},
      {"dense", 0.0, 1000.0, 300.0, 9.0, {stepOf(0.5, 1, 1.5)}, false},
      {"walk limit", 1e-300, 78768.0, 599.0, 139.0, {stepOf(1, 1, 1)}, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    CRulerScale s;
    s.coordStart = 0.0;
    s.coordEnd = c.length;
    s.minValue = c.minValue;
    s.maxValue = c.maxValue;
    s.labelFormat = "%.0f";
    s.labelSize = c.labelSize;
    s.labelSpacing = 1.6 * c.labelSize;
    s.steps = c.steps;
    s.isWaveform = c.waveform;
    s.computeTicks(true);
    const size_t shownLines = s.hairlines[0].size() + s.hairlines[1].size();
    const size_t shownLabels = s.labels.size();
    s.isHideOverlappingLabels = true;
    s.computeTicks(true);
    for (const i32 level : {0, 1})
      for (const CRulerHairline& line : s.hairlines[level])
        for (const CRulerHairline& coarse : s.hairlines[2])
          ASSERT_GE(std::fabs(coarse.position + 1.0 - line.position), 2.0) << "level " << level << " at " << line.position;
    // (A waveform's mirrored labels come after the walk, beside the ends.)
    std::vector<f64> places;
    for (const CRulerLabel& label : s.labels)
      places.push_back(label.position);
    std::sort(places.begin(), places.end());
    for (size_t i = 1; i < places.size() && !c.waveform; ++i)
      EXPECT_GE(places[i] - places[i - 1], c.labelSize) << "labels at " << places[i - 1] << " and " << places[i];
    EXPECT_LE(s.hairlines[0].size() + s.hairlines[1].size(), shownLines);
    EXPECT_LE(s.labels.size(), shownLabels);
    EXPECT_FALSE(s.labels.empty());
  }
}

TEST(CRulerScaleTest, LineCountModeSubdividesUntilFull) {
  CRulerScale s;
  s.coordStart = 0;
  s.coordEnd = 100;
  s.maxValue = 1;
  s.lineCount = 5;
  s.visibleFrom = 0;
  s.visibleTo = 100;
  s.computeTicks(true);
  ASSERT_EQ(s.labels.size(), 5u);
  EXPECT_EQ(s.hairlines[1].size(), 5u);
  // Only the upper half visible: 3 major lines, then the midpoints 37.5 and 12.5.
  s.visibleTo = 50;
  s.computeTicks(true);
  EXPECT_EQ(s.labels.size(), 5u);
  EXPECT_EQ(s.hairlines[1].size(), 3u);
  EXPECT_EQ(s.hairlines[0].size(), 2u);
  // A window that no subdivision ever reaches ends after the depth limit.
  s.visibleFrom = 60;
  s.visibleTo = 40;
  s.computeTicks(true);
  EXPECT_TRUE(s.labels.empty());
  s.lineCount = 1; // not line-count mode: ends only
  s.computeTicks(true);
  EXPECT_EQ(s.labels.size(), 2u);
}

TEST(CRulerScaleTest, WaveformMirrorsLabelsAndHairlines) {
  CRulerScale s;
  s.coordStart = 0;
  s.coordEnd = 200;
  s.minValue = 0;
  s.maxValue = 1;
  s.isWaveform = true;
  s.labelFormat = "%.1f";
  s.labelSize = 10;
  s.steps = {stepOf(0.25, 0.5, 1)};
  s.computeTicks(true);
  EXPECT_EQ(labelTexts(s), (std::vector<std::string>{"1.0", "1.0", "0.0", "0.5", "0.5"}));
  EXPECT_DOUBLE_EQ(s.labels[3].position, 50.0);
  EXPECT_DOUBLE_EQ(s.labels[4].position, 150.0);
  EXPECT_DOUBLE_EQ(s.valueToCoord(false, true, 0.0), 100.0);
}

} // namespace
} // namespace kel
