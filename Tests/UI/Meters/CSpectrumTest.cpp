// The spectrum display over records posted by an audio-side instance:
// channel slots, resets, freezing, expiry, ui-params, geometry, drawing (in
// a real X window) and the static data it loads, captures and writes.

#include "UI/Meters/CSpectrum.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Meters/CSpectrumData.h"
#include "UI/Meters/CSpectrumStatic.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CWindowRendererThread.h"

#include "CLevelMeterTestSupport.h"
#include "Support/CMeterWindowSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace kel {
namespace {

constexpr const char* kLive = "plugin.modMain.modSpectrum";
constexpr i32 kSpectrumWidth = 400;
constexpr i32 kSpectrumHeight = 200;

struct CSpectrumRecord {
  u32 channel = 0;
  u32 group = 0;
  f64 peakDb = -20.0; // level of the bin nearest 1 kHz, the highest
  u32 band = 0;
  // Bins liftFrom up to liftTo raised by liftDb.
  i32 liftFrom = 0;
  i32 liftTo = 0;
  f64 liftDb = 0.0;
};

class CSpectrumTest : public metertest::CMeterTest {
protected:
  void SetUp() override {
    CMeterTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kUIControlCreatorTable));
      return true;
    }();
    (void)done;
    CObject* palette = collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
    for (const auto& [name, tone, opacity] : {std::tuple{"CustomSpec1", "30a0ff", "1"},
                                              {"CustomSpec2", "ffb030", "1"},
                                              {"SpectrumFillOpacity", "ffffff", "0.5"},
                                              {"SpectrumLineOpacity", "ffffff", "0.9"},
                                              {"SpectrumSecondaryOpacity", "ffffff", "0.6"}}) {
      CObject* colour = nullptr;
      ASSERT_EQ(palette->addChild(&colour, CString("ui:dynamic-color"), CString(name), false), nullptr);
      for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"},
                                        {"gradient-size", "1"},
                                        {"tone", tone},
                                        {"opacity", opacity},
                                        {"contrast", "0.5"},
                                        {"brightness", "0"}})
        ASSERT_EQ(colour->setAttrText(CString(attr), CString(value), false), nullptr);
      ASSERT_EQ(colour->init(), nullptr);
      ASSERT_EQ(static_cast<CDynamicColor*>(colour)->updateColor(), nullptr);
    }
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    stage<CMinMax>(root_, "ui:min-max", "levels", {{"min", "-90"}, {"max", "0"}});
    stage<CMinMax>(root_, "ui:min-max", "freqs", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
    auto* swatch = collectortest::addChild<CColorSwatch>(root_, "ui:color-swatch", "swatch");
    for (const auto& [index, color] : {std::pair{"0", "CustomSpec1"}, std::pair{"1", "CustomSpec2"}})
      stage<CObject>(swatch, "core:object", (std::string("c") + index).c_str(),
                     {{"is-color", "true"}, {"index", index}, {"color", color}});
    ASSERT_EQ(collectortest::initWith(swatch, {}), "");
    selector_ = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel", {});
    if (!exchange_->isStarted())
      exchange_->onStartViz();
  }

  // A spectrum "spectrum-N" with attrs over the defaults, its channel lists
  // holding channels, laid out at (0, 0) kSpectrumWidth x kSpectrumHeight.
  CSpectrum* spectrum(audiolinktest::Attrs attrs, const std::vector<const char*>& channels = {"1", "2"},
                      std::string* error = nullptr) {
    const std::string name = "spectrum-" + std::to_string(count_++);
    auto* view = collectortest::addChild<CSpectrum>(root_, "ui:spectrum", name.c_str());
    audiolinktest::Attrs all = {{"viz-name", kLive},
                                {"color-swatch", "^.swatch"},
                                {"color-index", "0"},
                                {"group-selector", "ui.groupsel"},
                                {"min-max", "^.levels"},
                                {"min-max-freq", "^.freqs"},
                                {"interval-timer-tag", "ui:interval-timer"},
                                {"ui-param-tag", "ui:ui-param"},
                                {"inactive-timeout", "1.0"},
                                {"export-slot", "-1"},
                                {"export-group", "-1"}};
    for (const auto& a : attrs) {
      bool replaced = false;
      for (auto& b : all)
        if (std::string(b.first) == a.first) {
          b.second = a.second;
          replaced = true;
        }
      if (!replaced)
        all.push_back(a);
    }
    for (const auto& [attr, value] : all) {
      EXPECT_EQ(view->setAttrText(CString(attr), CString(value)), nullptr);
    }
    std::string text = collectortest::takeAllLines(view->init());
    if (text.empty())
      text = collectortest::takeAllLines(view->initAttrs());
    if (text.empty()) {
      valueList(view, "audio-channel-list", channels);
      valueList(view, "audio-channel-names", {"L", "R"});
      valueList(view, "audio-group-name", {"Stereo"});
      text = collectortest::takeAllLines(view->initChilds());
    }
    if (text.empty())
      text = layout(view, 0, kSpectrumWidth, kSpectrumWidth);
    if (error != nullptr)
      *error = text;
    else
      EXPECT_EQ(text, "");
    return view;
  }

  static std::string layout(CSpectrum* view, f64 x, f64 width, f64 visibleWidth, f64 visibleX = -1.0) {
    const f64 area[4] = {x, 0, width, kSpectrumHeight};
    const f64 clip[4] = {visibleX < 0.0 ? x : visibleX, 0, visibleWidth, kSpectrumHeight};
    return collectortest::takeAllLines(view->handleViewAreaUpdate(area, clip));
  }

  static CAudioVizDataSpectrum* makeRecord(const CSpectrumRecord& r) {
    auto* s = new CAudioVizDataSpectrum;
    s->channel = r.channel;
    s->group = r.group;
    s->subIndex = r.band;
    s->sampleRate = 48000.0;
    s->transformSize = 2048;
    s->averagingMode = 0;
    s->bins.setCount(1025);
    // A resonance on bin 43 (1008 Hz) over a floor falling with frequency,
    // with some ripple off the peak.
    for (i32 k = 0; k < 1025; ++k) {
      const f64 o = std::log2(std::max(k, 1) / 43.0);
      const f64 ripple = k == 43 ? 0.0 : 1.5 * std::sin(k * 1.7);
      const f64 lift = k >= r.liftFrom && k < r.liftTo ? r.liftDb : 0.0;
      const f64 db = r.peakDb - 24.0 * (1.0 - std::exp(-o * o * 4.0)) - 2.0 * o + ripple + lift;
      s->bins[k] = std::pow(10.0, db / 20.0);
    }
    return s;
  }

  // Posts spectrum records of name on the audio side and lets the exchange fetch them.
  void postSpectra(const char* name, const std::vector<CSpectrumRecord>& records) {
    auto* entry = viz_->acquireVizEntry(CString(name));
    viz_->applyListenChanges();
    for (const CSpectrumRecord& r : records)
      viz_->postVizData(entry, makeRecord(r));
    exchange_->tick(monotonicRawNanoseconds());
    drain();
  }

  // The view asked for a repaint, of all of it or of some columns.
  static bool asksRepaint(const CSpectrum* view) {
    return view->isWholeViewDirty() || view->getDirtyRects().count() > 0;
  }

  static std::vector<int> flags(CSpectrum* view) {
    std::vector<int> out;
    const CSpectrum::CCurve* c = view->getCurve(0);
    for (i32 i = 0; i < c->enabled.count(); ++i)
      out.push_back(c->enabled[i]);
    return out;
  }

  CView* root_ = nullptr;
  CParamGroupSelector* selector_ = nullptr;
  i32 count_ = 0;
};

TEST_F(CSpectrumTest, InitChecksTheNameAgainstTheKindAndMakesTheTimerOnlyForARealTimeout) {
  struct Case {
    const char* vizName;
    const char* isStatic;
    const char* timeout;
    const char* error; // part of the error text, empty for success
    bool timer;
  } cases[] = {
      {"", "false", "1.0", "Visual object name is not defined.", false},
      {kLive, "true", "1.0", "Visual object name is defined for static spectrum.", false},
      {"", "true", "1.0", "", false},
      {kLive, "false", "0.01", "", false},
      {kLive, "false", "1.0", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vizName) + " static " + c.isStatic + " timeout " + c.timeout);
    std::string error;
    CSpectrum* view =
        spectrum({{"viz-name", c.vizName}, {"is-static", c.isStatic}, {"inactive-timeout", c.timeout}}, {"1", "2"},
                 &error);
    if (c.error[0] != '\0') {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find(view->getFullName().toStdString()), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(view->getUpdateTimer() != nullptr, c.timer);
    }
    view->releaseObject();
  }
}

TEST_F(CSpectrumTest, RecordsLandInTheSlotOfTheirChannelKeyAndOthersAreDropped) {
  CSpectrum* view = spectrum({});
  EXPECT_EQ(flags(view), (std::vector<int>{0, 0}));
  EXPECT_EQ(view->getChannelNames().toStdString(), "L+R");
  EXPECT_EQ(view->getGroupName().toStdString(), "Stereo");
  postSpectra(kLive, {{1, 0, -20.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{0, 1}));
  EXPECT_EQ(view->getCurve(0)->channels[1]->bins.count(), 1025);
  // Channel 2 has the key "3", which the list lacks; group 1 is not selected.
  postSpectra(kLive, {{2, 0, -20.0}, {0, 1, -20.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{0, 1}));
  postSpectra("plugin.modMain.other", {{0, 0, -20.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{0, 1}));
  postSpectra(kLive, {{0, 0, -10.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{1, 1}));
  // Drawing recomputes once: the curve peaks near 1 kHz at the mean of the
  // two channels' linear bins.
  EXPECT_TRUE(view->isRecomputeNeeded());
  const i32 before = view->getRecomputeCount();
  ASSERT_TRUE(view->prepareDraw());
  EXPECT_EQ(view->getRecomputeCount(), before + 1);
  EXPECT_TRUE(view->hasData());
  (void)view->prepareDraw();
  EXPECT_EQ(view->getRecomputeCount(), before + 1);
  const CSpectrum::CCurve& curve = *view->getCurve(0);
  ASSERT_EQ(curve.points.count(), kSpectrumWidth);
  i32 top = 0;
  for (i32 i = 1; i < curve.points.count(); ++i)
    if (curve.points[i].y < curve.points[top].y)
      top = i;
  const f64 topFreq = 20.0 * std::pow(1000.0, top / (kSpectrumWidth - 1.0));
  EXPECT_NEAR(std::log2(topFreq / 1008.0), 0.0, 0.1);
}

TEST_F(CSpectrumTest, ExportSlotsPickRecordsByTheirSourceSlot) {
  struct Case {
    const char* exportSlot;
    i32 sourceSlot;
    u32 channel;
    i32 count; // channel slots afterwards
    bool taken;
  } cases[] = {
      {"2", 2, 5, 6, true},
      {"2", 1, 0, 0, false},
      {"2", -1, 0, 0, false},
      {"-5", -1, 0, 0, false},
      {"-5", 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportSlot) + " <- " + std::to_string(c.sourceSlot));
    CSpectrum* view = spectrum({{"export-slot", c.exportSlot}}, {});
    CAudioVizDataSpectrum* record = makeRecord({c.channel, 0, -20.0});
    record->sourceSlot = c.sourceSlot;
    view->onVizRecord(CString(kLive), *record);
    record->release();
    const CSpectrum::CCurve& curve = *view->getCurve(0);
    EXPECT_EQ(curve.channels.count(), c.count);
    EXPECT_EQ(c.taken, curve.channels.count() > 0 && curve.enabled[c.channel] != 0);
    view->releaseObject();
  }
}

TEST_F(CSpectrumTest, FreezingHoldsRecordsAndResetsBackUntilReleased) {
  CButton* button = stage<CButton>(root_, "ui:button-base", "freeze-button", {});
  CSpectrum* view = spectrum({});
  postSpectra(kLive, {{0, 0, -20.0}});
  ASSERT_EQ(flags(view), (std::vector<int>{1, 0}));

  CAttrMap freeze;
  freeze.findOrInsert(CString("source"))->value.setText(button->getFullName());
  freeze.findOrInsert(CString("state"))->value.setBool(false);
  ASSERT_EQ(collectortest::takeAllLines(view->runEvent(CString("freeze"), &freeze)), "");
  EXPECT_TRUE(view->isFrozen());
  postSpectra(kLive, {{1, 0, -20.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{1, 0}));
  ASSERT_EQ(collectortest::takeAllLines(view->onAudioChannelListUpdate()), "");
  EXPECT_TRUE(view->isResetPending());
  EXPECT_EQ(flags(view), (std::vector<int>{1, 0}));
  // The exchange's clear is a reset too, held back as well.
  view->onVizInactive();
  EXPECT_EQ(flags(view), (std::vector<int>{1, 0}));

  freeze.findOrInsert(CString("state"))->value.setBool(true);
  ASSERT_EQ(collectortest::takeAllLines(view->runEvent(CString("freeze"), &freeze)), "");
  EXPECT_FALSE(view->isFrozen());
  EXPECT_FALSE(view->isResetPending());
  EXPECT_EQ(flags(view), (std::vector<int>{0, 0}));
  // The records themselves stay; only the flags go.
  EXPECT_EQ(view->getCurve(0)->channels[0]->bins.count(), 1025);

  // A state that is no bool freezes; a group change releases, clears the
  // button and resets.
  freeze.findOrInsert(CString("state"))->value.setText(CString("maybe"));
  ASSERT_EQ(collectortest::takeAllLines(view->runEvent(CString("freeze"), &freeze)), "");
  EXPECT_TRUE(view->isFrozen());
  ASSERT_EQ(button->setAttrInt(CString("is-active"), 1), nullptr);
  postSpectra(kLive, {{0, 0, -20.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{0, 0}));
  ASSERT_EQ(selector_->setSelectedGroup(1), nullptr);
  EXPECT_FALSE(view->isFrozen());
  EXPECT_EQ(button->getAttrInt("is-active"), 0);
  postSpectra(kLive, {{1, 1, -20.0}});
  EXPECT_EQ(flags(view), (std::vector<int>{0, 1}));

  // A source that is not a button fails the event.
  freeze.findOrInsert(CString("source"))->value.setText(CString("ui.groupsel"));
  EXPECT_NE(collectortest::takeAllLines(view->runEvent(CString("freeze"), &freeze)), "");
}

TEST_F(CSpectrumTest, ChannelsExpireAfterTheTimeoutAndTheLastOneResetsTheView) {
  CSpectrum* view = spectrum({});
  postSpectra(kLive, {{0, 0, -20.0}});
  advance(0.6);
  postSpectra(kLive, {{1, 0, -20.0}});
  ASSERT_TRUE(view->prepareDraw());
  advance(0.6); // channel 0 is 1.2 s old, channel 1 0.6 s
  ASSERT_EQ(collectortest::takeAllLines(view->onUpdateTimer()), "");
  EXPECT_EQ(flags(view), (std::vector<int>{0, 1}));
  EXPECT_TRUE(view->isRecomputeNeeded());
  ASSERT_TRUE(view->prepareDraw());
  advance(0.6);
  ASSERT_EQ(collectortest::takeAllLines(view->onUpdateTimer()), "");
  EXPECT_EQ(flags(view), (std::vector<int>{0, 0}));
  EXPECT_FALSE(view->prepareDraw());
  EXPECT_FALSE(view->hasData());
  EXPECT_EQ(view->getDrawing().getCount(), 0);

  // Without a timer (0.01 s) nothing ever expires; the exchange stopped or a
  // frozen view leaves the check out too.
  CSpectrum* kept = spectrum({{"inactive-timeout", "0.01"}});
  CSpectrum* stopped = spectrum({});
  postSpectra(kLive, {{0, 0, -20.0}});
  advance(5.0);
  ASSERT_EQ(collectortest::takeAllLines(kept->onUpdateTimer()), "");
  EXPECT_EQ(flags(kept), (std::vector<int>{1, 0}));
  exchange_->onStopViz();
  ASSERT_EQ(collectortest::takeAllLines(stopped->onUpdateTimer()), "");
  EXPECT_EQ(flags(stopped), (std::vector<int>{1, 0}));
  exchange_->onStartViz();
  ASSERT_EQ(collectortest::takeAllLines(stopped->onUpdateTimer()), "");
  EXPECT_EQ(flags(stopped), (std::vector<int>{0, 0}));
}

TEST_F(CSpectrumTest, ARecordThatMovesNoPointVisiblyAsksForNoRedrawYetKeepsItsChannelAlive) {
  CSpectrum* view = spectrum({});
  postSpectra(kLive, {{0, 0, -20.0}});
  ASSERT_TRUE(view->prepareDraw());
  view->clearDirty();
  const i32 computed = view->getRecomputeCount();
  // Silence: the same bins again and again, over longer than the timeout.
  for (i32 i = 0; i < 3; ++i) {
    advance(0.6);
    postSpectra(kLive, {{0, 0, -20.0}});
    ASSERT_EQ(collectortest::takeAllLines(view->onUpdateTimer()), "");
    EXPECT_EQ(flags(view), (std::vector<int>{1, 0}));
    EXPECT_FALSE(view->isRecomputeNeeded());
    EXPECT_FALSE(asksRepaint(view));
    (void)view->prepareDraw();
  }
  EXPECT_EQ(view->getRecomputeCount(), computed);
  // A record that moves the curve by a visible amount redraws it at once;
  // one that moves it by less than a thirty-second of a pixel, or only
  // further below the floor (a decaying level at silence), does not.
  const f64 topY = view->getCurve(0)->points[0].y;
  struct Case {
    CSpectrumRecord record;
    bool redraws;
  } cases[] = {{{0, 0, -19.5}, true},   {{0, 0, -19.5005}, false}, {{0, 0, -21.0}, true},
               {{0, 0, -21.0, 1}, false}, {{0, 0, -200.0}, true},   {{0, 0, -260.0}, false}};
  for (const Case& c : cases) {
    const i32 before = view->getRecomputeCount();
    postSpectra(kLive, {c.record});
    EXPECT_EQ(view->getRecomputeCount(), before + 1) << c.record.peakDb;
    EXPECT_FALSE(view->isRecomputeNeeded()) << c.record.peakDb;
    EXPECT_EQ(asksRepaint(view), c.redraws) << c.record.peakDb;
    (void)view->prepareDraw();
    EXPECT_EQ(view->getRecomputeCount(), before + 1) << c.record.peakDb;
    view->clearDirty();
  }
  EXPECT_NE(view->getCurve(0)->points[0].y, topY);
}

// A record that moves part of the curve asks for the columns it changes,
// and what a repaint of only those leaves on screen is what a repaint of the
// whole view draws: for the one-pixel line, the line stroked with a brush,
// and the filled area under it.
TEST_F(CSpectrumTest, RepaintingTheAskedColumnsGivesTheWholeViewsPicture) {
  constexpr u32 kGround = 0xFF282220u;
  struct Step {
    const char* name;
    CSpectrumRecord record;
    bool narrow; // asks for less than a quarter of the width
  };
  // Bins 100 to 110 lie near 2.5 kHz, bins 20 to 24 near 500 Hz.
  const Step steps[] = {
      {"a band of bins rises", {0, 0, -20.0, 0, 100, 110, 12.0}, true},
      {"it falls back", {0, 0, -20.0, 0, 100, 110, 0.0}, true},
      {"another band rises", {0, 0, -20.0, 0, 20, 24, 6.0}, true},
      {"everything rises", {0, 0, -12.0, 0, 20, 24, 6.0}, false},
      {"below the floor", {0, 0, -200.0}, false},
      {"back", {0, 0, -20.0}, false},
  };
  for (const char* look : {"line", "antialiased", "filled"}) {
    SCOPED_TRACE(look);
    CSpectrum* view = spectrum({});
    for (const char* name : {"ui-param-antialias", "ui-param-filled-display"}) {
      if (std::string(name) != (std::string(look) == "antialiased" ? "ui-param-antialias" : "ui-param-filled-display") ||
          std::string(look) == "line")
        continue;
      CUIParam* param =
          stage<CUIParam>(view, "ui:ui-param", name, {{"is-simple-attr", "true"}, {"simple-max-value", "1"}});
      param->setPlainValue(0, -1, CUIParamValue(1.0));
      ASSERT_EQ(collectortest::takeAllLines(view->handleSingleUIParam(param, 0, 1)), "");
    }
    const auto drawn = [&](CLinearBitmap& bitmap, const CPixelRect& clip) {
      CWindowRendererThread job;
      job.begin(bitmap, 0, 0);
      job.clip = clip;
      for (i32 y = clip.y; y < clip.y + clip.height; ++y)
        std::fill(bitmap.row(y) + clip.x, bitmap.row(y) + clip.x + clip.width, kGround);
      view->draw(job);
    };
    const CPixelRect all{0, 0, kSpectrumWidth, kSpectrumHeight};
    postSpectra(kLive, {{0, 0, -20.0}});
    view->prepareRender(1);
    ASSERT_TRUE(view->prepareDraw());
    CLinearBitmap screen;
    ASSERT_EQ(screen.resize(kSpectrumWidth, kSpectrumHeight, true), nullptr);
    drawn(screen, all);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      view->clearDirty();
      postSpectra(kLive, {step.record});
      ASSERT_TRUE(asksRepaint(view));
      (void)view->prepareDraw();
      i32 asked = 0;
      if (view->isWholeViewDirty()) {
        drawn(screen, all);
        asked = kSpectrumWidth;
      }
      for (const CViewRect& r : view->getDirtyRects()) {
        const CPixelRect columns = intersectPixelRects(
            {static_cast<i32>(r.x), static_cast<i32>(r.y), static_cast<i32>(r.width), static_cast<i32>(r.height)},
            all);
        drawn(screen, columns);
        asked += columns.width;
      }
      EXPECT_EQ(asked < kSpectrumWidth / 4, step.narrow);
      CLinearBitmap whole;
      ASSERT_EQ(whole.resize(kSpectrumWidth, kSpectrumHeight, true), nullptr);
      drawn(whole, all);
      i32 differing = 0;
      for (i32 y = 0; y < kSpectrumHeight; ++y)
        for (i32 x = 0; x < kSpectrumWidth; ++x)
          differing += screen.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
      EXPECT_EQ(differing, 0);
    }
  }
}

// In a window the curves follow the records once per frame, at the window's
// "render": records that come several to a frame are computed once, from
// the latest, and the frame's paint computes nothing more.
TEST_F(CSpectrumTest, InAWindowSeveralRecordsBeforeAFrameAreComputedOnceFromTheLatest) {
  if (CCreatorRegistry::find(CString("ui:window-renderer")) == nullptr) {
    ASSERT_EQ(collectortest::takeAllLines(CApplication::registerCreatorTable(kUIWindowCreatorTable)), "");
  }
  CSpectrum* view = spectrum({});
  CObject* window = nullptr;
  ASSERT_EQ(collectortest::takeAllLines(ui_->addChild(&window, CString("ui:window-renderer"), CString("window"), false)),
            "");
  ASSERT_EQ(collectortest::takeAllLines(root_->setAttrText(CString("window"), window->getFullName())), "");
  const auto frame = [&] {
    ASSERT_EQ(collectortest::takeAllLines(window->notifyListeners(CString("render"), CObject::kNotifyDirect)), "");
  };
  const auto heights = [&] {
    std::vector<f64> out;
    for (const CSpectrumPoint& p : view->getCurve(0)->points)
      out.push_back(p.y);
    return out;
  };
  postSpectra(kLive, {{0, 0, -20.0}});
  frame();
  ASSERT_TRUE(view->prepareDraw());
  view->clearDirty();
  const i32 computed = view->getRecomputeCount();
  for (const f64 peak : {-10.0, -40.0, -30.0})
    postSpectra(kLive, {{0, 0, peak}});
  EXPECT_EQ(view->getRecomputeCount(), computed);
  EXPECT_TRUE(view->isRecordPending());
  EXPECT_FALSE(asksRepaint(view));
  frame();
  EXPECT_EQ(view->getRecomputeCount(), computed + 1);
  EXPECT_TRUE(asksRepaint(view));
  ASSERT_TRUE(view->prepareDraw());
  EXPECT_EQ(view->getRecomputeCount(), computed + 1);
  const std::vector<f64> drawn = heights();
  // The curve of the last record alone.
  postSpectra(kLive, {{0, 0, -10.0}});
  frame();
  EXPECT_NE(heights(), drawn);
  // A record between a frame's "render" and its paint waits for the next
  // frame: the paint may cover only part of the view, whose rest shows the
  // curve of the frame's record.
  ASSERT_TRUE(view->prepareDraw());
  const auto drawnHeights = [&] {
    std::vector<f64> out;
    const CFillRecord& line = view->getDrawing().getRecord(view->getDrawing().getCount() - 1);
    for (u32 i = 0; i < line.count; ++i)
      out.push_back(line.points[2 * i + 1]);
    return out;
  };
  const std::vector<f64> higher = drawnHeights();
  EXPECT_EQ(higher, heights());
  postSpectra(kLive, {{0, 0, -30.0}});
  ASSERT_TRUE(view->prepareDraw());
  EXPECT_EQ(drawnHeights(), higher);
  frame();
  EXPECT_EQ(heights(), drawn);
  ASSERT_TRUE(view->prepareDraw());
  EXPECT_EQ(drawnHeights(), drawn);
  ASSERT_EQ(collectortest::takeAllLines(root_->setAttrText(CString("window"), CString())), "");
}

TEST_F(CSpectrumTest, UiParamsSetTheCurveAndRecomputeOnlyOnAChange) {
  CSpectrum* view = spectrum({{"is-imported", "true"}});
  const auto param = [&](const char* name) {
    return stage<CUIParam>(view, "ui:ui-param", name,
                           {{"is-simple-attr", "true"}, {"simple-min-value", "-10"}, {"simple-max-value", "10"}});
  };
  CUIParam* slope = param("ui-param-slope");
  CUIParam* smoothing = param("ui-param-smoothing");
  CUIParam* filled = param("ui-param-filled-display");
  CUIParam* staticFilled = param("ui-param-static-filled-display");
  ASSERT_EQ(view->getParamSlot(CSpectrum::kParamSlope), slope);
  ASSERT_EQ(view->getParamSlot(CSpectrum::kParamFilled), filled);
  const auto set = [&](CUIParam* p, f64 v) {
    p->setPlainValue(0, -1, CUIParamValue((v + 10.0) / 20.0)); // simple: normalised over -10..10
    return collectortest::takeAllLines(view->handleSingleUIParam(p, 0, 1));
  };
  (void)view->prepareDraw();
  ASSERT_EQ(set(slope, 4.5), "");
  EXPECT_EQ(view->getCurve(0)->slope, 4.5);
  EXPECT_TRUE(view->isRecomputeNeeded());
  (void)view->prepareDraw();
  ASSERT_EQ(set(slope, 4.5), "");
  EXPECT_FALSE(view->isRecomputeNeeded());
  ASSERT_EQ(set(slope, 3.0), "");
  EXPECT_TRUE(view->isRecomputeNeeded());
  for (const auto& [value, index] : {std::pair{2.5, 3}, {-2.5, -3}, {2.4, 2}}) {
    ASSERT_EQ(set(smoothing, value), "");
    EXPECT_EQ(view->getCurve(0)->smoothingIndex, index) << value;
  }
  // Imported with import filling on: its own "is-filled" rules, the
  // parameter is ignored; with import filling off the parameter rules.
  ASSERT_EQ(view->setAttrText(CString("is-filled"), CString("true")), nullptr);
  EXPECT_TRUE(view->isFilled());
  ASSERT_EQ(set(filled, 0.0), "");
  EXPECT_TRUE(view->isFilled());
  ASSERT_EQ(view->setAttrText(CString("is-import-spectrum-filling"), CString("false")), nullptr);
  EXPECT_FALSE(view->isFilled());
  ASSERT_EQ(set(filled, 1.0), "");
  EXPECT_TRUE(view->isFilled());
  // The static fill switch only reaches a static spectrum.
  ASSERT_EQ(set(staticFilled, 1.0), "");
  EXPECT_FALSE(view->isStaticFilled());
}

TEST_F(CSpectrumTest, GeometryFollowsTheVisiblePartOfTheArea) {
  CSpectrum* view = spectrum({});
  // Half of an 800-pixel area is visible, starting a quarter in.
  ASSERT_EQ(layout(view, 0, 800, 400, 200), "");
  CSpectrum::CCurve& curve = *view->getCurve(0);
  view->applyGeometry(curve);
  EXPECT_NEAR(curve.freqLow, 20.0 * std::pow(1000.0, 0.25), 1e-9);
  EXPECT_NEAR(curve.freqHigh, 20.0 * std::pow(1000.0, 0.75), 1e-9);
  EXPECT_EQ(curve.pointCount, 400);
  EXPECT_EQ(curve.xOrigin, 200.0);
  EXPECT_EQ(curve.levelMin, -90.0);
  EXPECT_EQ(curve.levelMax, 0.0);
  EXPECT_EQ(curve.topY, 0.0);
  EXPECT_EQ(curve.bottomY, kSpectrumHeight - 1.0);
  // A curved linear range: t^(1/p); a log range with a minimum of 0 stays at it.
  stage<CMinMax>(root_, "ui:min-max", "curved", {{"min", "20"}, {"max", "20000"}, {"scale-power", "2"}});
  stage<CMinMax>(root_, "ui:min-max", "broken", {{"min", "0"}, {"max", "20000"}, {"is-log", "true"}});
  for (const auto& [range, low] : {std::pair{"^.curved", 20.0 + std::sqrt(0.25) * 19980.0}, {"^.broken", 0.0}}) {
    CSpectrum* other = spectrum({{"min-max-freq", range}});
    ASSERT_EQ(layout(other, 0, 800, 400, 200), "");
    other->applyGeometry(*other->getCurve(0));
    EXPECT_NEAR(other->getCurve(0)->freqLow, low, 1e-9) << range;
  }
  // An area change recomputes at the next frame, an empty one does not.
  (void)view->prepareDraw();
  ASSERT_EQ(layout(view, 0, 300, 300), "");
  const i32 before = view->getRecomputeCount();
  (void)view->prepareDraw();
  EXPECT_EQ(view->getRecomputeCount(), before + 1);
  ASSERT_EQ(layout(view, 0, 1e-6, 1e-6), "");
  (void)view->prepareDraw();
  EXPECT_EQ(view->getRecomputeCount(), before + 1);
}

TEST_F(CSpectrumTest, LiveAndSecondarySpectraDrawInAWindow) {
  CSpectrum* live = spectrum({{"color-index", "0"}});
  CSpectrum* secondary = spectrum({{"color-index", "1"}, {"is-secondary", "true"}, {"viz-name", "plugin.sec"}});
  CUIParam* fill = stage<CUIParam>(live, "ui:ui-param", "ui-param-filled-display",
                                   {{"is-simple-attr", "true"}, {"simple-max-value", "1"}});
  fill->setPlainValue(0, -1, CUIParamValue(1.0)); // simple: normalised over 0..1
  ASSERT_EQ(collectortest::takeAllLines(live->handleSingleUIParam(fill, 0, 1)), "");
  CUIParam* antialias = stage<CUIParam>(secondary, "ui:ui-param", "ui-param-antialias",
                                        {{"is-simple-attr", "true"}, {"simple-max-value", "1"}});
  antialias->setPlainValue(0, -1, CUIParamValue(1.0));
  ASSERT_EQ(collectortest::takeAllLines(secondary->handleSingleUIParam(antialias, 0, 1)), "");
  // No data yet: nothing to draw.
  EXPECT_FALSE(live->prepareDraw());
  postSpectra(kLive, {{0, 0, -15.0}, {1, 0, -25.0}});
  postSpectra("plugin.sec", {{0, 0, -35.0}});

  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(kSpectrumWidth, kSpectrumHeight, true), nullptr);
  metertest::fillBitmap(bitmap, 0x282220u);
  CWindowRendererThread job;
  job.begin(bitmap, 0, 0);
  for (CSpectrum* v : {live, secondary}) {
    v->prepareRender(1);
    ASSERT_TRUE(v->prepareDraw());
    v->draw(job);
  }
  ASSERT_EQ(live->getDrawing().getCount(), 2);
  ASSERT_EQ(secondary->getDrawing().getCount(), 1);
  EXPECT_NEAR(live->getDrawing().getRecord(0).opacity, 0.5, 1e-9);
  EXPECT_NEAR(live->getDrawing().getRecord(1).opacity, 0.9, 1e-9);
  EXPECT_NEAR(secondary->getDrawing().getRecord(0).opacity, 0.9 * 0.6, 1e-9);
  EXPECT_NE(secondary->getDrawing().getRecord(0).brush, nullptr);
  // Under the live curve the area is filled blue; above the peak the
  // background shows.
  const CSpectrum::CCurve& curve = *live->getCurve(0);
  i32 top = 0;
  for (i32 i = 1; i < curve.points.count(); ++i)
    if (curve.points[i].y < curve.points[top].y)
      top = i;
  const i32 peakRow = static_cast<i32>(curve.points[top].y);
  EXPECT_EQ(bitmap.pixel(top, peakRow - 8) & 0xFFFFFFu, 0x282220u);
  const u32 below = bitmap.pixel(top, kSpectrumHeight - 5) & 0xFFFFFFu;
  EXPECT_NE(below, 0x282220u);
  EXPECT_GT(below >> 16 & 0xFF, below & 0xFF);
  // The secondary line lies inside the live area and turns it orange where it runs.
  const CSpectrum::CCurve& second = *secondary->getCurve(0);
  const i32 row = static_cast<i32>(std::lround(second.points[top].y));
  ASSERT_LT(row + 6, kSpectrumHeight);
  const u32 onLine = bitmap.pixel(top, row) & 0xFFFFFFu;
  const u32 fillBelow = bitmap.pixel(top, row + 6) & 0xFFFFFFu;
  EXPECT_GT(onLine & 0xFF, (fillBelow & 0xFF) + 40);
  metertest::showInWindow(bitmap, "spectrum-display");
}

TEST_F(CSpectrumTest, StaticDataLoadsCapturesAndTravelsThroughASpectrumFile) {
  CSpectrum* live = spectrum({});
  CSpectrum* fixed = spectrum({{"is-static", "true"}, {"viz-name", ""}});
  CUIParam* store = new CUIParam(); // direct link: blocks are kept per element

  // No data: slot 0 is off and nothing draws; records and resets leave a static display alone.
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::loadStaticData(fixed, store, 0)), "");
  EXPECT_EQ(flags(fixed), (std::vector<int>{0}));
  EXPECT_FALSE(fixed->prepareDraw());

  CAudioVizDataSpectrum* reference = new CAudioVizDataSpectrum;
  ASSERT_TRUE(CSpectrumStatic::makeReferenceCurve(1, *reference));
  CSpectrumData data;
  data.fromVizData(*reference, CString("1"), CString("C"), false);
  reference->release();
  CByteBuffer bytes;
  ASSERT_EQ(data.saveToBuffer(bytes), nullptr);
  store->setData(0, 0, bytes);
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::loadStaticData(fixed, store, 0)), "");
  EXPECT_EQ(flags(fixed), (std::vector<int>{1}));
  EXPECT_EQ(fixed->getGroupName().toStdString(), "1");
  EXPECT_EQ(fixed->getChannelNames().toStdString(), "C");
  ASSERT_NE(fixed->getStaticRecord(), nullptr);
  EXPECT_EQ(fixed->getStaticRecord()->bins.count(), 2049);
  EXPECT_EQ(live->getStaticRecord(), nullptr);
  EXPECT_TRUE(fixed->prepareDraw());
  EXPECT_TRUE(fixed->hasData());
  fixed->resetData();
  CAudioVizDataSpectrum* stray = makeRecord({0, 0, -20.0});
  fixed->onVizRecord(CString(""), *stray);
  stray->release();
  EXPECT_EQ(flags(fixed), (std::vector<int>{1}));
  EXPECT_EQ(fixed->getStaticRecord()->bins.count(), 2049);

  // Damaged bytes fail and leave the display as it was.
  CByteBuffer damaged = bytes;
  damaged.resize(40); // cut inside the names
  store->setData(1, 0, damaged);
  EXPECT_NE(collectortest::takeAllLines(CSpectrum::loadStaticData(fixed, store, 1)), "");
  EXPECT_EQ(flags(fixed), (std::vector<int>{1}));
  EXPECT_EQ(fixed->getStaticRecord()->bins.count(), 2049);

  // Capturing the live curve: nothing before it has data, then what it
  // shows, with its names, loadable by a static display.
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::storeCombinedData(live, store, 2)), "");
  EXPECT_EQ(store->getData(2), nullptr);
  postSpectra(kLive, {{0, 0, -12.0}, {1, 0, -12.0}});
  (void)live->prepareDraw();
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::storeCombinedData(live, store, 2)), "");
  ASSERT_NE(store->getData(2), nullptr);
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::loadStaticData(fixed, store, 2)), "");
  EXPECT_EQ(fixed->getGroupName().toStdString(), "Stereo");
  EXPECT_EQ(fixed->getChannelNames().toStdString(), "L+R");
  EXPECT_NEAR(20.0 * std::log10(fixed->getStaticRecord()->bins[43]), -12.0, 0.1);

  // The static record written as a spectrum file reads back into a parameter.
  const std::string path = "/tmp/spectrum-display-" + std::to_string(getpid()) + ".spec";
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::writeToSpectrumFile(fixed, CString(path.c_str()))), "");
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::readFromSpectrumFile(fixed, CString(path.c_str()), store, 3)),
            "");
  std::remove(path.c_str());
  ASSERT_EQ(collectortest::takeAllLines(CSpectrum::loadStaticData(fixed, store, 3)), "");
  EXPECT_NEAR(20.0 * std::log10(fixed->getStaticRecord()->bins[43]), -12.0, 0.1);
  EXPECT_EQ(fixed->getChannelNames().toStdString(), "L+R");
  delete store;
}

} // namespace
} // namespace kel
