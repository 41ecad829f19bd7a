// Spectrum curves drawn by their prepared fill records in a real X window:
// a filled curve with a resonance, smoothed and tilted, under a secondary
// curve stroked with a brush. The window shows exactly the composed bitmap;
// with TREMBALORN_SHOT_FOLDER set it is also written there as
// "spectrum-window.ppm".

#include "UI/Meters/CSpectrumCurve.h"
#include "UI/Meters/CSpectrumDrawing.h"

#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "Other/Link/CAudioVizData.h"
#include "UI/Controls/CCaption.h"
#include "UI/Drawing/CSectorPainter.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include "Support/CX11TestWindow.h"
#include "Support/CShotFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel {
namespace {

using test::takeMessage;

// A view that draws one curve the way the spectrum display does.
class CCurveView : public CView {
public:
  bool prepareDraw() override {
    return drawing.prepare(*this, curve.points.data(), curve.points.count(), &colour, brush, filled, 0.45, 1.0,
                           factor);
  }
  void draw(CWindowRendererThread& job) override { drawing.draw(*this, job); }

  CSpectrumCurve curve;
  CSpectrumDrawing drawing;
  CColor colour;
  const CBrush* brush = nullptr;
  bool filled = false;
  f64 factor = 1.0;
};

const CCreatorEntry kCurveViewTable[] = {
    {"test:spectrum-curve", &createObjectOf<CCurveView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

// Pink-ish noise floor falling 3 dB per octave with a resonance at 2 kHz.
CAudioVizDataSpectrum* makeSpectrum(f64 floorDb, f64 peakDb) {
  auto* r = new CAudioVizDataSpectrum();
  const i32 n = 2049;
  r->sampleRate = 48000.0;
  r->transformSize = 4096;
  r->bins.setCount(n);
  for (i32 k = 0; k < n; ++k) {
    const f64 f = std::max(k, 1) * 48000.0 / (2.0 * n);
    const f64 octaves = std::log2(f / 2000.0);
    const f64 db = floorDb - 3.0 * std::log2(f / 1000.0) + peakDb * std::exp(-octaves * octaves * 8.0);
    r->bins[k] = std::pow(10.0, db / 20.0) * (1.0 + 0.3 * std::sin(k * 1.7));
  }
  return r;
}

class CSpectrumDrawingWindowTest : public test::CControlTest {
protected:
  static constexpr i32 kWidth = 640;
  static constexpr i32 kHeight = 300;

  void SetUp() override {
    static const bool registered = [] {
      if (CCreatorRegistry::find(CString("test:spectrum-curve")) == nullptr) {
        EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kCurveViewTable)), "");
      }
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(test::CControlTest::SetUp());
  }

  CCurveView* addCurve(const char* name, const char* z) {
    CCurveView* v = nullptr;
    EXPECT_EQ(create(v, root_, "test:spectrum-curve", name, {{"z-index", z}}), "");
    if (v != nullptr) {
      EXPECT_EQ(update(v, {0, 0, kWidth, kHeight}), "");
      CSpectrumCurve& c = v->curve;
      c.freqLow = 20.0;
      c.freqHigh = 20000.0;
      c.pointCount = kWidth;
      c.levelMin = -100.0;
      c.levelMax = 0.0;
      c.topY = 0.0;
      c.bottomY = kHeight - 1;
      c.slope = 4.5;
    }
    return v;
  }
  u32 at(i32 x, i32 y) const { return root_->getSectorMap()->windowBitmap().pixel(x, y) & 0xFFFFFFu; }
};

TEST_F(CSpectrumDrawingWindowTest, FilledAndStrokedCurvesShowInAWindow) {
  REQUIRE_X_DISPLAY();
  ASSERT_EQ(update(root_, {0, 0, kWidth, kHeight}), "");
  CColorFill* back = nullptr;
  ASSERT_EQ(create(back, root_, "ui:color-fill", "back", {}), "");
  ASSERT_EQ(update(back, {0, 0, kWidth, kHeight}), "");
  back->getFillColor().setRGB(0x20, 0x22, 0x28);

  CCurveView* live = addCurve("live", "1");
  ASSERT_NE(live, nullptr);
  live->curve.channels.add(makeSpectrum(-55.0, 18.0));
  live->curve.enabled.add(1);
  live->curve.smoothingIndex = 13; // 1/12 octave
  live->filled = true;
  live->colour.setRGB(0x30, 0xa0, 0xff);
  live->curve.update();
  ASSERT_EQ(live->curve.points.count(), kWidth);

  CCurveView* second = addCurve("second", "2");
  ASSERT_NE(second, nullptr);
  second->curve.channels.add(makeSpectrum(-70.0, 0.0));
  second->curve.enabled.add(1);
  second->curve.smoothingIndex = 4; // 1/3 octave
  second->colour.setRGB(0xff, 0xb0, 0x30);
  second->brush = CBrush::getShared(1.5);
  second->factor = 0.8;
  second->curve.update();
  ASSERT_EQ(second->curve.points.count(), kWidth);

  root_->getSectorMap()->setGeometry(root_, kWidth, kHeight, 1.0);
  CX11TestWindow window(kWidth, kHeight);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CSectorPainterOf<CView> painter(*root_->getSectorMap());
  ASSERT_EQ(painter.paint(presenter, 0), nullptr);
  window.expectShows(root_->getSectorMap()->windowBitmap());
  EXPECT_EQ(live->drawing.getCount(), 2);
  EXPECT_EQ(second->drawing.getCount(), 1);

  const u32 background = at(2, 2);
  // The resonance: the filled curve's top sits highest near 2 kHz, with the
  // area below it filled and the view above it untouched.
  const i32 peakColumn = static_cast<i32>(std::lround(std::log(2000.0 / 20.0) / std::log(1000.0) * (kWidth - 1)));
  i32 highestColumn = 0;
  for (i32 i = 1; i < kWidth; ++i)
    if (live->curve.points[i].y < live->curve.points[highestColumn].y)
      highestColumn = i;
  EXPECT_NEAR(highestColumn, peakColumn, 6);
  const i32 peakRow = static_cast<i32>(live->curve.points[highestColumn].y);
  EXPECT_EQ(at(highestColumn, peakRow - 6), background);
  EXPECT_NE(at(highestColumn, peakRow + 20), background);
  const u32 filledBelow = at(highestColumn, kHeight - 10);
  EXPECT_NE(filledBelow, background);
  EXPECT_GT(filledBelow >> 16 & 0xFF, filledBelow & 0xFF); // blue over red
  // The secondary line is drawn at its own points.
  const i32 column = 100;
  const i32 row = static_cast<i32>(std::lround(second->curve.points[column].y));
  ASSERT_GT(row, 8);
  const u32 onLine = at(column, row);
  EXPECT_GT(onLine & 0xFF, onLine >> 16 & 0xFF); // orange over blue

  if (const char* folder = test::shotFolder()) {
    const std::vector<u32> shown = window.read(kWidth, kHeight);
    const std::string file = std::string(folder) + "/spectrum-window.ppm";
    test::writeShotFile(file, kWidth, kHeight, shown, test::EShotRed::LowByte);
  }
}

} // namespace
} // namespace kel
