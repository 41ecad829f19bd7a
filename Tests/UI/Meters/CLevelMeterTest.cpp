// The lamp meter over records posted by an audio-side instance: lamp
// geometry and the pixel range it writes into its scale ruler, the lamp
// tile, column widths, lit runs, peak colours, density deposits and decay,
// and what a frame draws.

#include "UI/Meters/CLevelMeter.h"

#include "Core/System/CApplication.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Meters/CRuler.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CWindowRendererThread.h"

#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"

#include "CLevelMeterTestSupport.h"
#include "Support/CMeterWindowSupport.h"

#include <cmath>

namespace kel {
namespace {

class CLevelMeterTest : public metertest::CMeterTest {
protected:
  static constexpr const char* kMeter = "plugin.modMain.modMeterIODiff";

  // A meter "meter-N" beside its scale ruler, with one listener of kMeter,
  // laid out at (10, 20) with the given size.
  CLevelMeter* meter(audiolinktest::Attrs attrs, f64 width, f64 height, std::string* error = nullptr,
                     f64 x = 10, const char* tag = "ui:level-meter") {
    if (root_ == nullptr) {
      collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
      root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
      range_ = stage<CMinMax>(root_, "ui:min-max", "range", {{"min", "-60"}, {"max", "24"}});
    }
    const std::string name = "meter-" + std::to_string(count_++);
    const std::string ruler = "ruler-" + name;
    const std::string meterPath = "^." + name;
    const std::string rulerPath = "^." + ruler;
    ruler_ = stage<CRuler>(root_, "ui:ruler", ruler.c_str(),
                           {{"ruled-view", meterPath.c_str()},
                            {"min-max", "^.range"},
                            {"hairline-lengths", "4 5 6 8"},
                            {"placement", "left"},
                            {"is-show-hairlines", "true"},
                            {"ruler-stepping", "3/6/12"}});
    auto* view = collectortest::addChild<CLevelMeter>(root_, tag, name.c_str());
    audiolinktest::Attrs all = {{"min-max", "^.range"},
                                {"ruler-scale", rulerPath.c_str()},
                                {"is-vertical", "true"},
                                {"lamp-size", "4"},
                                {"is-update-ruler-scale", "true"},
                                {"is-peak-shown", "true"},
                                {"zone-yellow", "0"},
                                {"zone-red", "18"},
                                {"combo-mode", "max"},
                                {"combo-mode-peak", "max"}};
    for (const auto& a : attrs)
      all.push_back(a);
    for (const auto& [attr, value] : all)
      EXPECT_EQ(view->setAttrText(CString(attr), CString(value)), nullptr);
    EXPECT_EQ(collectortest::takeAllLines(view->init()), "");
    EXPECT_EQ(collectortest::takeAllLines(view->initAttrs()), "");
    stage<CLevelMeterListener>(view, "ui:level-meter-listener", "level-meter-listener",
                               {{"viz-name", kMeter}});
    EXPECT_EQ(collectortest::takeAllLines(view->initChilds()), "");
    const std::string text = layout(view, width, height, x);
    if (error != nullptr)
      *error = text;
    else
      EXPECT_EQ(text, "");
    return view;
  }

  std::string layout(CLevelMeter* view, f64 width, f64 height, f64 x = 10) {
    const f64 area[4] = {x, 20, width, height};
    std::string text = collectortest::takeAllLines(view->handleViewAreaUpdate(area, area));
    const f64 rulerArea[4] = {x - 10, 20, 10, height};
    if (text.empty() && view->getScaleRuler() != nullptr)
      text = collectortest::takeAllLines(view->getScaleRuler()->handleViewAreaUpdate(rulerArea, rulerArea));
    return text;
  }

  // The items of one column whose runs have an image, as "from-to:opacity" of lamp runs.
  static std::vector<f64> runOpacities(const CLevelMeter* m, i32 lampFrom, i32 lampTo) {
    std::vector<f64> out(static_cast<std::size_t>(lampTo - lampFrom + 1), -1.0);
    const f64 l = m->getLampHeight();
    for (const CLevelMeterDrawItem& item : m->getDrawItems()) {
      if (!item.hasOwnSlot || item.image == nullptr)
        continue;
      // Vertical, not inverted: lamp k spans rows height - (k + 1) x L ... from the top of the area.
      for (i32 k = lampFrom; k <= lampTo; ++k) {
        const f64 top = 202.0 - (k + 1) * l;
        if (top >= item.rect[1] - 1e-9 && top + l <= item.rect[1] + item.rect[3] + 1e-9)
          out[static_cast<std::size_t>(k - lampFrom)] = item.opacity;
      }
    }
    return out;
  }

  // Zone and peak colours of the palette, as the document's meters have them
  // (a meter with "color" "LevelMeter" finds them).
  void declareMeterColours() {
    CObject* palette = ui_->findObject(CString(".palette"));
    ASSERT_NE(palette, nullptr);
    for (const auto& [name, tone] : {std::pair{"LevelMeterZone1", "2f9e44"},
                                     {"LevelMeterZone2", "f2c94c"},
                                     {"LevelMeterZone3", "e03131"},
                                     {"LevelMeterPeak", "f0f0f0"},
                                     {"LevelMeterPeakRed", "ff4040"},
                                     {"LevelMeterThreshold", "4dabf7"}}) {
      CObject* colour = nullptr;
      ASSERT_EQ(palette->addChild(&colour, CString("ui:dynamic-color"), CString(name), false), nullptr);
      for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"},
                                        {"gradient-size", "1"},
                                        {"tone", tone},
                                        {"opacity", "1"},
                                        {"contrast", "0.5"},
                                        {"brightness", "0"}})
        ASSERT_EQ(colour->setAttrText(CString(attr), CString(value), false), nullptr);
      ASSERT_EQ(colour->init(), nullptr);
      ASSERT_EQ(static_cast<CDynamicColor*>(colour)->updateColor(), nullptr);
    }
  }

  CView* root_ = nullptr;
  CMinMax* range_ = nullptr;
  CRuler* ruler_ = nullptr;
  i32 count_ = 0;
};

TEST_F(CLevelMeterTest, LampGeometryAndTheScaleRulersRange) {
  struct Case {
    audiolinktest::Attrs attrs;
    f64 height;
    i32 lamps, partial, zeroOffset;
    f64 coordStart, coordEnd;
  };
  const Case cases[] = {
      // 51 lamps of 4 over 202 pixels: the cut lamp (2 pixels) stays out of the scale.
      {{}, 202, 51, 2, 0, 2, 201},
      {{}, 203, 51, 0, 0, 0, 202},
      // Zero-based: 25 lamps, the centre one from pixel 48 (100 - 13 x 4), the scale over the lamps.
      {{{"is-zerobase", "true"}}, 100, 25, 0, 0, 0, 99},
      {{{"is-zerobase", "true"}, {"is-flat", "true"}}, 100, 99, 0, 0, 1, 99},
      {{{"is-zerobase", "true"}, {"is-flat", "true"}}, 101, 101, 0, 0, 0, 100},
      // Horizontal: the minimum at the left, the cut lamp at the right end.
      {{{"is-vertical", "false"}}, 202, 51, 2, 0, 199, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const bool horizontal = c.attrs.size() == 1 && std::string(c.attrs[0].first) == "is-vertical";
    CLevelMeter* m = horizontal ? meter(c.attrs, c.height, 20) : meter(c.attrs, 20, c.height);
    EXPECT_EQ(m->getLampCount(), c.lamps);
    EXPECT_EQ(m->getPartialLampPx(), c.partial);
    EXPECT_EQ(m->getZeroBaseOffset(), c.zeroOffset);
    EXPECT_DOUBLE_EQ(ruler_->scale.coordStart, c.coordStart);
    EXPECT_DOUBLE_EQ(ruler_->scale.coordEnd, c.coordEnd);
    EXPECT_TRUE(ruler_->isCoordRangeFromView);
  }
  // Lamps shorter than a pixel fail; a flat meter uses one-pixel lamps.
  std::string error;
  meter({{"lamp-size", "0.4"}}, 20, 100, &error);
  EXPECT_NE(error.find("Invalid lamp height."), std::string::npos) << error;
  CLevelMeter* flat = meter({{"lamp-size", "0.4"}, {"is-flat", "true"}}, 20, 100);
  EXPECT_EQ(flat->getLampCount(), 100);
}

TEST_F(CLevelMeterTest, AMinimalMeterHidesItsChannelRulerAndShowsTheCombinedLevel) {
  CLevelMeter* full = meter({}, 40, 202);
  post(kMeter, {{0, 0, 0.5, 0.5}, {1, 0, 0.25, 0.25}});
  CRuler* channels =
      stage<CRuler>(root_, "ui:ruler", "channels",
                    {{"ruled-view", "^.meter-0"}, {"hairline-lengths", "4 5 6 8"}, {"placement", "bottom"}});
  ASSERT_EQ(full->setAttrText(CString("ruler-channels"), CString("^.channels")), nullptr);
  ASSERT_EQ(layout(full, 40, 202), "");
  EXPECT_EQ(channels->getAttrInt("is-hidden"), 0);
  // Without titles the channel ruler keeps its own range; columns of 20 pixels would centre at 10 and 30.
  EXPECT_FALSE(channels->isCoordRangeFromView);
  ASSERT_TRUE(full->prepareDraw());
  EXPECT_EQ(full->getColumnIsWide().size(), 2u);

  CLevelMeter* minimal = meter({{"is-minimal", "true"}, {"ruler-channels", "^.channels"}}, 40, 202);
  EXPECT_EQ(channels->getAttrInt("is-hidden"), 1);
  EXPECT_FALSE(channels->isCoordRangeFromView);
  post(kMeter, {{0, 0, 0.5, 0.5}, {1, 0, 0.25, 0.25}});
  ASSERT_TRUE(minimal->prepareDraw());
  EXPECT_EQ(minimal->getColumnIsWide().size(), 1u);
  EXPECT_EQ(minimal->getLampWidth(), 40);
}

TEST_F(CLevelMeterTest, LampTilesShadeFromASeparator) {
  const auto column = [](const CLinearBitmap& b, i32 x) {
    std::vector<u32> greys;
    for (i32 y = 0; y < b.height(); ++y)
      greys.push_back(b.pixel(x, y) & 0xFFu);
    return greys;
  };
  CLevelMeter* plain = meter({}, 20, 202);
  ASSERT_EQ(plain->getLampImage(false).height(), 4);
  EXPECT_EQ(plain->getLampImage(false).width(), 20);
  EXPECT_EQ(plain->getLampImage(true).width(), 21);
  EXPECT_EQ(column(plain->getLampImage(false), 5), (std::vector<u32>{100, 255, 224, 160}));
  EXPECT_EQ(column(plain->getLampImage(false), 0), (std::vector<u32>{100, 160, 160, 160}));
  CLevelMeter* inverted = meter({{"is-inverted", "true"}}, 20, 202);
  EXPECT_EQ(column(inverted->getLampImage(false), 5), (std::vector<u32>{255, 224, 160, 100}));
  CLevelMeter* flat = meter({{"is-flat", "true"}}, 20, 202);
  const CLinearBitmap& tile = flat->getLampImage(false);
  ASSERT_EQ(tile.height(), 1);
  EXPECT_EQ(tile.pixel(0, 0) & 0xFFu, 160u);
  EXPECT_EQ(tile.pixel(10, 0) & 0xFFu, 240u);
  EXPECT_EQ(tile.pixel(19, 0) & 0xFFu, 160u);
}

TEST_F(CLevelMeterTest, ColumnsShareTheWidthWithWideOnes) {
  CLevelMeter* m = meter({}, 101, 202);
  post(kMeter, {{0, 0, 0.5, 0.5}, {1, 0, 0.5, 0.5}, {2, 0, 0.5, 0.5}, {3, 0, 0.5, 0.5}});
  EXPECT_EQ(m->computeColumns(101), 25);
  EXPECT_EQ(m->getColumnIsWide(), (std::vector<i32>{0, 1, 0, 0}));
  EXPECT_EQ(m->computeColumns(100), 25);
  EXPECT_EQ(m->getColumnIsWide(), (std::vector<i32>{0, 0, 0, 0}));
}

TEST_F(CLevelMeterTest, ALevelLightsLampsUpToItsCentre) {
  CLevelMeter* m = meter({}, 20, 202);
  EXPECT_FALSE(m->prepareDraw()); // no channel yet, no column
  // The scale covers 199 pixels for 84 dB from row 2; lamp 10's centre is 42 pixels above the bottom.
  const CRulerScale& s = ruler_->scale;
  const auto valueAt = [&](f64 fromBottom) {
    return -60.0 + 84.0 * fromBottom / (s.coordEnd - s.coordStart);
  };
  struct Case {
    f64 fromBottom;
    std::vector<f64> lamps9to12;
  };
  const Case cases[] = {
      {42.0, {1.0, 1.0, 0.1, 0.1}},  // at the centre of lamp 10
      {44.0, {1.0, 1.0, 0.55, 0.1}}, // at its top edge lamp 11 is half lit
  };
  for (const Case& c : cases) {
    const f64 db = valueAt(c.fromBottom);
    post(kMeter, {{0, 0, std::pow(10.0, db / 20.0), std::pow(10.0, db / 20.0)}});
    ASSERT_TRUE(m->prepareDraw());
    const auto got = runOpacities(m, 9, 12);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.lamps9to12[i], 1e-6) << "lamp " << 9 + i << " at " << c.fromBottom;
  }
  // A disabled meter shows its lamp runs at a quarter; the peak keeps its opacity.
  ASSERT_EQ(m->setDisabled(true), nullptr);
  ASSERT_TRUE(m->prepareDraw());
  const auto dimmed = runOpacities(m, 9, 12);
  for (std::size_t i = 0; i < dimmed.size(); ++i)
    EXPECT_NEAR(dimmed[i], cases[1].lamps9to12[i] * 0.25, 1e-6) << "lamp " << 9 + i;
  for (const CLevelMeterDrawItem& item : m->getDrawItems())
    if (!item.hasOwnSlot) {
      EXPECT_EQ(item.opacity, 1.0);
    }
}

TEST_F(CLevelMeterTest, LampColoursBlendThroughTheZonesAndMirrorAboutZero) {
  // 84 pixels of 4-pixel lamps: 21 lamps over -60 ... 24 dB, yellow at 0, red at 18.
  CLevelMeter* m = meter({}, 20, 84);
  declareMeterColours();
  ASSERT_EQ(m->setAttrText(CString("color"), CString("LevelMeter")), nullptr);
  post(kMeter, {{0, 0, 0.5, 0.5}});
  m->prepareRender(1);
  ASSERT_TRUE(m->prepareDraw());
  const auto& colours = m->getLampColors();
  ASSERT_EQ(colours.size(), 21u);
  const auto rgb = [](const CLevelMeterLampColor& c) {
    return (static_cast<u32>(std::round(c.red * 255)) << 16) |
           (static_cast<u32>(std::round(c.green * 255)) << 8) | static_cast<u32>(std::round(c.blue * 255));
  };
  // Far below yellow: nearly Zone1 (green dominates); from red up: Zone3 exactly (red dominates).
  EXPECT_GT(colours[0].green, colours[0].red);
  EXPECT_EQ(rgb(colours[20]), rgb(colours[19]));
  EXPECT_GT(colours[20].red, colours[20].green);
  // Yellow at t = 60/84: lamp 15 (t 0.75) lies between yellow and red, above the quarter blend.
  EXPECT_GT(colours[15].red, colours[5].red);

  // Mirrored zones about the zero lamp: a range -10 ... 10 puts zero at lamp 10.
  ASSERT_EQ(range_->setAttrText(CString("min"), CString("-10")), nullptr);
  ASSERT_EQ(range_->setAttrText(CString("max"), CString("10")), nullptr);
  CLevelMeter* mirrored = meter({{"is-mirrored-zones", "true"}, {"color", "LevelMeter"}}, 20, 84);
  ASSERT_EQ(mirrored->setAttrText(CString("color"), CString("LevelMeter")), nullptr);
  post(kMeter, {{0, 0, 0.5, 0.5}});
  mirrored->prepareRender(1);
  ASSERT_TRUE(mirrored->prepareDraw());
  const CLinearBitmap& strip = mirrored->getStripImage(false);
  ASSERT_EQ(strip.height(), 84);
  // Lamp k spans rows 84 - 4(k + 1) ...; compare a ramp row of each lamp.
  const auto lampPixel = [&](i32 k) { return strip.pixel(5, 84 - 4 * (k + 1) + 1) & 0xFFFFFFu; };
  const auto colourOf = [&](i32 index) {
    const CLevelMeterLampColor& c = mirrored->getLampColors()[static_cast<std::size_t>(index)];
    const u32 r = static_cast<u32>(std::round(c.red * 255)), g = static_cast<u32>(std::round(c.green * 255)),
              b = static_cast<u32>(std::round(c.blue * 255));
    return ((b * 255 + 127) / 255) << 16 | ((g * 255 + 127) / 255) << 8 | ((r * 255 + 127) / 255);
  };
  EXPECT_EQ(lampPixel(9), lampPixel(11));
  EXPECT_EQ(lampPixel(8), lampPixel(12));
  EXPECT_EQ(lampPixel(11), colourOf(10));
  EXPECT_EQ(lampPixel(12), colourOf(11));
  EXPECT_EQ(lampPixel(10), colourOf(9));
}

TEST_F(CLevelMeterTest, PeaksAtOrAboveTheRedZoneUsePeakRed) {
  CLevelMeter* m = meter({}, 20, 202);
  struct Case {
    f64 peakDb;
    i32 slot;
  };
  for (const Case& c : {Case{18.0, 1}, Case{17.99, 0}, Case{23.0, 1}, Case{-20.0, 0}}) {
    const f64 linear = std::pow(10.0, c.peakDb / 20.0);
    post(kMeter, {{0, 0, 0.1, linear}});
    ASSERT_TRUE(m->prepareDraw());
    i32 slot = -2;
    for (const CLevelMeterDrawItem& item : m->getDrawItems())
      if (!item.hasOwnSlot)
        slot = item.colorSlot;
    EXPECT_EQ(slot, c.slot) << c.peakDb;
  }
}

TEST_F(CLevelMeterTest, DensityDepositsWithTimeAndDecays) {
  CLevelMeter* m = meter({{"is-density-mode", "true"}}, 20, 202);
  ASSERT_TRUE(m->isDensityMode());
  const CRulerScale& s = ruler_->scale;
  // Lamp position x (after the half-lamp shift) of a level.
  const auto level = [&](f64 x) { return -60.0 + 84.0 * (x + 0.5) * 4.0 / (s.coordEnd - s.coordStart); };
  // The first two notifications of a channel only record level, time and step.
  m->accumulateDensity(0, true, level(3.2));
  m->updateChannelTime(0, 10.0);
  m->accumulateDensity(0, true, level(3.2));
  m->updateChannelTime(0, 10.5);
  for (f64 w : m->getDensity()[0])
    EXPECT_EQ(w, 0.0);
  // The third deposits with the step before it (0.5 s): 3.2 ... 7.6.
  m->accumulateDensity(0, true, level(7.6));
  m->updateChannelTime(0, 11.0);
  const std::vector<f64>& w = m->getDensity()[0];
  const f64 unit = 0.5 * 9.0 / std::sqrt(1.0);
  const f64 expected[] = {0, 0, 0, 0.8, 1, 1, 1, 1, 0.6, 0};
  for (i32 k = 0; k < 10; ++k)
    EXPECT_NEAR(w[static_cast<std::size_t>(k)], expected[k] * unit, 1e-9) << "lamp " << k;
  // One second without data divides every weight by ten.
  const f64 before = w[5];
  m->updateChannelTime(0, 12.0); // step 1 s
  m->accumulateDensity(0, false, -300.0);
  EXPECT_NEAR(m->getDensity()[0][5], before / 10.0, 1e-9);
  // Runs: each lamp at 0.1 + 0.9 x its weight, limited to 1; never over the cut lamp.
  post(kMeter, {{0, 0, 0.5, 0.5}});
  ASSERT_TRUE(m->prepareDraw());
  for (const CLevelMeterDrawItem& item : m->getDrawItems())
    if (item.hasOwnSlot && item.rect[3] > 0.0) {
      EXPECT_GE(item.rect[1], 2.0 - 1e-9);
    }
  // Switching the mode off forgets the histograms.
  // Switching the mode off keeps the histograms; switching it on starts afresh.
  ASSERT_EQ(m->setAttrText(CString("is-density-mode"), CString("false")), nullptr);
  EXPECT_FALSE(m->getDensity().empty());
  ASSERT_EQ(m->setAttrText(CString("is-density-mode"), CString("true")), nullptr);
  EXPECT_TRUE(m->getDensity().empty());
}

// New levels ask for a repaint only of the pixels they change: the same
// level again, or one that moves no lamp's brightness by a step, asks for
// nothing; a level a lamp further up asks for the lamps from the old level
// to the new one (and the peak tile that moved with it), not for the column.
TEST_F(CLevelMeterTest, NewLevelsAskForARepaintOfWhatTheyChange) {
  CLevelMeter* m = meter({}, 20, 202);
  m->prepareRender(1);
  const CRulerScale& s = ruler_->scale;
  const auto dbAt = [&](f64 fromBottom) { return -60.0 + 84.0 * fromBottom / (s.coordEnd - s.coordStart); };
  const auto linearAt = [&](f64 fromBottom) { return std::pow(10.0, dbAt(fromBottom) / 20.0); };
  const auto rowAt = [&](f64 fromBottom) { return m->getLastArea()[1] + s.valueToCoord(false, true, dbAt(fromBottom)); };
  // The first levels lay out the column and ask for the whole meter; the
  // items drawn then are what later levels are compared with.
  post(kMeter, {{0, 0, linearAt(42.0), linearAt(42.0)}});
  EXPECT_TRUE(m->isWholeViewDirty());
  ASSERT_TRUE(m->prepareDraw());
  struct Case {
    const char* name;
    f64 fromBottom;
    f64 before; // the level shown until then
    bool asks;
  };
  const Case cases[] = {
      {"the same level", 42.0, 42.0, false},
      {"a hair above it", 42.0 + 1e-9, 42.0, false},
      {"a lamp higher", 46.0, 42.0, true},
      {"that level again", 46.0, 46.0, false},
      {"back down", 42.0, 46.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->clearDirty();
    const i32 asked = m->getRepaintRequests();
    post(kMeter, {{0, 0, linearAt(c.fromBottom), linearAt(c.fromBottom)}});
    EXPECT_EQ(m->getRepaintRequests() > asked, c.asks);
    if (!c.asks)
      continue;
    EXPECT_FALSE(m->isWholeViewDirty());
    ASSERT_EQ(m->getDirtyRects().count(), 1);
    const CViewRect& r = m->getDirtyRects()[0];
    const f64 higher = rowAt(std::max(c.fromBottom, c.before));
    const f64 lower = rowAt(std::min(c.fromBottom, c.before));
    EXPECT_LE(r.y, higher);
    EXPECT_GE(r.y + r.height, lower);
    EXPECT_LE(r.height, lower - higher + 3 * m->getLampHeight());
    EXPECT_GE(r.x, m->getLastArea()[0]);
    EXPECT_LE(r.x + r.width, m->getLastArea()[0] + m->getLastArea()[2]);
  }
}

// What a repaint of only the asked pixels leaves on screen is what a
// repaint of the whole meter draws, whatever the levels did: the asked
// pixels hold every pixel the new items draw otherwise.
TEST_F(CLevelMeterTest, RepaintingTheAskedPixelsGivesTheWholeMetersPicture) {
  constexpr u32 kGround = 0xFF342c28u;
  const auto db = [](f64 v) { return std::pow(10.0, v / 20.0); };
  struct Case {
    const char* name;
    f64 levelDb;
    f64 peakDb;
  };
  // Each case starts from the levels the one before left.
  const Case cases[] = {
      {"a level", -20.0, -12.0},    {"a lamp higher", -18.0, -12.0}, {"a fraction of a lamp", -17.9, -12.0},
      {"the peak rises", -17.9, -3.0}, {"far down", -50.0, -3.0},     {"up into the red", 10.0, 12.0},
      {"silence", -90.0, -90.0},
  };
  // A meter lit from the bottom and one hanging from the top.
  for (const char* inverted : {"false", "true"}) {
    SCOPED_TRACE(inverted);
    CLevelMeter* m = meter({{"color", "LevelMeter"}, {"is-inverted", inverted}}, 20, 202);
    if (inverted == std::string("false"))
      declareMeterColours();
    m->prepareRender(1);
    const auto drawn = [&](CLinearBitmap& bitmap, const CPixelRect* clip) {
      CWindowRendererThread job;
      job.begin(bitmap, 0, 0);
      if (clip != nullptr) {
        job.clip = *clip;
        for (i32 y = clip->y; y < clip->y + clip->height; ++y)
          std::fill(bitmap.row(y) + clip->x, bitmap.row(y) + clip->x + clip->width, kGround);
      }
      m->draw(job);
    };
    CLinearBitmap screen;
    ASSERT_EQ(screen.resize(40, 240, true), nullptr);
    metertest::fillBitmap(screen, kGround);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      m->clearDirty();
      const i32 requests = m->getRepaintRequests();
      post(kMeter, {{0, 0, db(c.levelDb), db(c.peakDb)}});
      ASSERT_TRUE(m->prepareDraw());
      // A repaint of the whole meter leaves no rectangles.
      if (m->getRepaintRequests() > requests && m->getDirtyRects().count() == 0) {
        const CPixelRect all{0, 0, screen.width(), screen.height()};
        drawn(screen, &all);
      } else {
        for (const CViewRect& r : m->getDirtyRects()) {
          const CPixelRect asked{static_cast<i32>(r.x), static_cast<i32>(r.y), static_cast<i32>(r.width),
                                 static_cast<i32>(r.height)};
          drawn(screen, &asked);
        }
      }
      CLinearBitmap whole;
      ASSERT_EQ(whole.resize(40, 240, true), nullptr);
      metertest::fillBitmap(whole, kGround);
      drawn(whole, nullptr);
      i32 differing = 0;
      for (i32 y = 0; y < 240; ++y)
        for (i32 x = 0; x < 40; ++x)
          differing += screen.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST_F(CLevelMeterTest, InAWindowSeveralRecordsBeforeAFrameAreLookedAtOnceAndTheFrameShowsTheLatest) {
  if (CCreatorRegistry::find(CString("ui:window-renderer")) == nullptr) {
    ASSERT_EQ(collectortest::takeAllLines(CApplication::registerCreatorTable(kUIWindowCreatorTable)), "");
  }
  CLevelMeter* m = meter({}, 20, 202);
  CObject* window = nullptr;
  ASSERT_EQ(collectortest::takeAllLines(ui_->addChild(&window, CString("ui:window-renderer"), CString("window"), false)),
            "");
  ASSERT_EQ(collectortest::takeAllLines(root_->setAttrText(CString("window"), window->getFullName())), "");
  const auto frame = [&] { ASSERT_EQ(collectortest::takeAllLines(window->notifyListeners(CString("render"), CObject::kNotifyDirect)), ""); };
  m->prepareRender(1);
  const CRulerScale& s = ruler_->scale;
  const auto linearAt = [&](f64 fromBottom) {
    return std::pow(10.0, (-60.0 + 84.0 * fromBottom / (s.coordEnd - s.coordStart)) / 20.0);
  };
  const auto levels = [](const std::vector<CLevelMeterDrawItem>& items) {
    std::vector<f64> out;
    for (const CLevelMeterDrawItem& item : items)
      out.insert(out.end(), {item.opacity, item.rect[1], item.rect[3], static_cast<f64>(item.y)});
    return out;
  };
  post(kMeter, {{0, 0, linearAt(42.0), linearAt(42.0)}});
  frame();
  ASSERT_TRUE(m->prepareDraw());
  frame();
  ASSERT_TRUE(m->prepareDraw());
  // Three records, each a lamp apart, before the next frame: nothing yet.
  const i32 asked = m->getRepaintRequests();
  const i32 built = m->getDrawItemBuilds();
  for (const f64 fromBottom : {20.0, 60.0, 30.0})
    post(kMeter, {{0, 0, linearAt(fromBottom), linearAt(fromBottom)}});
  EXPECT_EQ(m->getRepaintRequests(), asked);
  EXPECT_EQ(m->getDrawItemBuilds(), built);
  EXPECT_TRUE(m->areLevelsPending());
  // The frame looks once and asks once; its paint draws the items built then.
  frame();
  EXPECT_EQ(m->getRepaintRequests(), asked + 1);
  EXPECT_FALSE(m->areLevelsPending());
  ASSERT_TRUE(m->prepareDraw());
  EXPECT_EQ(m->getDrawItemBuilds(), built + 1);
  const std::vector<f64> drawn = levels(m->getDrawItems());
  // They are those of the last level: a meter that got only that one draws the same.
  m->invalidate();
  ASSERT_TRUE(m->prepareDraw());
  EXPECT_EQ(levels(m->getDrawItems()), drawn);
  post(kMeter, {{0, 0, linearAt(20.0), linearAt(20.0)}});
  frame();
  ASSERT_TRUE(m->prepareDraw());
  const std::vector<f64> lower = levels(m->getDrawItems());
  EXPECT_NE(lower, drawn);
  // A record between a frame's "render" and its paint waits for the next
  // frame: the paint may cover only part of the meter, whose rest shows the
  // items of the frame's levels.
  post(kMeter, {{0, 0, linearAt(30.0), linearAt(30.0)}});
  ASSERT_TRUE(m->prepareDraw());
  EXPECT_EQ(levels(m->getDrawItems()), lower);
  frame();
  ASSERT_TRUE(m->prepareDraw());
  EXPECT_EQ(levels(m->getDrawItems()), drawn);
  // The same level again asks for nothing at the next frame.
  const i32 before = m->getRepaintRequests();
  post(kMeter, {{0, 0, linearAt(30.0), linearAt(30.0)}});
  frame();
  EXPECT_EQ(m->getRepaintRequests(), before);
  ASSERT_EQ(collectortest::takeAllLines(root_->setAttrText(CString("window"), CString())), "");
}

TEST_F(CLevelMeterTest, AFrameShowsTheLevelTheAnalysisReports) {
  CLevelMeter* m = meter({}, 20, 202);
  m->prepareRender(1);
  // -6.02 dB from the instance.
  post(kMeter, {{0, 0, 0.5, 0.5}});
  ASSERT_TRUE(m->prepareDraw());
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(40, 240, true), nullptr);
  CWindowRendererThread job;
  job.begin(bitmap, 0, 0);
  m->draw(job);
  ASSERT_FALSE(m->getDrawItems().empty());
  // The brightest rows (lit lamps) end where the scale puts -6.02 dB.
  const f64 levelRow = 20.0 + ruler_->scale.valueToCoord(false, true, 20.0 * std::log10(0.5));
  i32 topLit = -1;
  for (i32 y = 20; y < 222 && topLit < 0; ++y)
    if ((bitmap.pixel(15, y) & 0xFFu) >= 0x14) // unlit lamps show at a tenth
      topLit = y;
  EXPECT_NEAR(topLit, levelRow, 4.0);
  // Below the view nothing is drawn.
  EXPECT_EQ(bitmap.pixel(15, 230) & 0xFFFFFFu, 0u);
}

TEST_F(CLevelMeterTest, MetersShowInAWindow) {
  REQUIRE_X_DISPLAY();
  CLevelMeter* bars = meter({{"color", "LevelMeter"}}, 40, 202, nullptr, 30);
  CRuler* barsRuler = ruler_;
  CLevelMeter* density = meter({{"color", "LevelMeter"}, {"is-density-mode", "true"}}, 40, 202, nullptr, 110);
  CRuler* densityRuler = ruler_;
  declareMeterColours();
  for (CRuler* r : {barsRuler, densityRuler}) {
    ASSERT_EQ(r->setAttrText(CString("color"), CString("#c8c8c8")), nullptr);
    ASSERT_EQ(r->setAttrText(CString("placement"), CString("left")), nullptr);
  }
  for (CLevelMeter* m : {bars, density})
    ASSERT_EQ(m->setAttrText(CString("color"), CString("LevelMeter")), nullptr);
  // Laid out and prepared once: a new geometry starts the density display afresh.
  post(kMeter, {{0, 0, 0.1, 0.1}, {1, 0, 0.1, 0.1}});
  ASSERT_EQ(layout(bars, 40, 202, 30), "");
  ASSERT_EQ(layout(density, 40, 202, 110), "");
  for (CView* v : std::initializer_list<CView*>{barsRuler, densityRuler, bars, density}) {
    v->prepareRender(1);
    (void)v->prepareDraw();
  }
  // A level sweeping between -40 and -6 dB feeds the density display, one
  // notification per channel every 50 ms.
  for (i32 i = 0; i < 60; ++i) {
    const f64 db = -23.0 + 17.0 * std::sin(i * 0.3);
    for (i32 channel = 0; channel < 2; ++channel) {
      density->accumulateDensity(channel, true, db - 10.0 * channel);
      density->updateChannelTime(channel, 1.0 + 0.05 * i);
    }
  }
  // The bars show -6 dB on channel 0 and -20 dB on channel 1, peaks 3 and 8 dB higher.
  post(kMeter, {{0, 0, std::pow(10.0, -6.0 / 20.0), std::pow(10.0, -3.0 / 20.0)},
                {1, 0, std::pow(10.0, -20.0 / 20.0), std::pow(10.0, -12.0 / 20.0)}});
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(170, 240, true), nullptr);
  metertest::fillBitmap(bitmap, 0x342c28u);
  CWindowRendererThread job;
  job.begin(bitmap, 0, 0);
  for (CView* v : std::initializer_list<CView*>{barsRuler, densityRuler, bars, density}) {
    v->prepareRender(1);
    if (v->prepareDraw())
      v->draw(job);
  }
  // Channel 0's bar reaches the row of -6 dB, channel 1's stops lower.
  const auto topLit = [&](i32 x) {
    for (i32 y = 20; y < 222; ++y)
      if ((bitmap.pixel(x, y) & 0xFFu) >= 0x80) // lit lamps and peaks, not the unlit ones at a tenth
        return y;
    return -1;
  };
  const CRulerScale& s = barsRuler->scale;
  EXPECT_NEAR(topLit(40), 20.0 + s.valueToCoord(false, true, -3.0), 3.0); // the peak marker above the bar
  EXPECT_GT(topLit(60), topLit(40));
  // Hairlines of the scale ruler left of the meter.
  bool hairline = false;
  for (i32 y = 20; y < 222; ++y)
    hairline = hairline || (bitmap.pixel(24, y) & 0xFFFFFFu) != 0x342c28u;
  EXPECT_TRUE(hairline);
  // The density display glows where the sweep spent its time.
  ASSERT_FALSE(density->getDensity().empty());
  f64 most = 0.0;
  for (f64 w : density->getDensity()[0])
    most = std::max(most, w);
  EXPECT_GT(most, 0.2);
  metertest::showInWindow(bitmap, "level-meters");
}

} // namespace
} // namespace kel
