// Sample-rate markers of the plot: the Nyquist columns for the host and
// processing rates as the monitor reports them, none outside the frequency
// range or before a rate is known, and linear and power-curved ranges.

#include "UI/Surface/CGraphSampleRate.h"

#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Windows/CWindowRendererThread.h"

#include "Support/CControlTestSupport.h"
#include "Support/CMeterWindowSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using metertest::kGround;
using test::takeMessage;

// A client that only carries the host's sample rate, as the link leaves it.
class CRateOnlyClient : public CAudioInterfaceClient {
public:
  CError* init() override { return CObject::init(); }
  void report(f64 rate) {
    sampleRate = rate;
    destroyError(notifyListeners(CString("update-sample-rate"), kNotifyDirect));
  }
};

const CCreatorEntry kRateClientTable[] = {
    {"test:rate-client", &createObjectOf<CRateOnlyClient>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

class CGraphSampleRateTest : public test::CControlTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
    ASSERT_NE(declareColour("RateLine", "e04040", "1"), nullptr);
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
      destroyError(CApplication::registerCreatorTable(kRateClientTable));
      return true;
    }();
    (void)registered;
    ASSERT_EQ(create(client_, root_, "test:rate-client", "client", {}), "");
    client_->sampleRate = -1.0;
    ASSERT_EQ(create(monitor_, root_, "ui:sample-rate-monitor", "monitor", {{"interface-client", "^client"}}), "");
    ASSERT_EQ(create(freq_, root_, "ui:min-max", "freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}}), "");
    markers_ = makeMarkers("markers", "^freq");
    ASSERT_NE(markers_, nullptr);
  }

  // Markers over the range at rangePath, laid out at 300 x 97 at x 10, y 20.
  CGraphSampleRate* makeMarkers(const char* name, const char* rangePath) {
    CView* v = nullptr;
    CAttrMap map;
    for (const auto& [attr, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"sample-rate-color", "RateLine"}, {"sample-rate-monitor", "^monitor"}, {"min-max-freq", rangePath}})
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    EXPECT_EQ(takeMessage(root_->createChild<CView>(v, CString("ui:graph-sample-rate"), CString(name), false, &map,
                                                    nullptr)),
              "");
    auto* made = dynamic_cast<CGraphSampleRate*>(v);
    if (made != nullptr) {
      EXPECT_EQ(update(made, {10, 20, 300, 97}), "");
    }
    return made;
  }

  // The marker columns of a fresh frame, in window pixels.
  std::vector<i32> drawnColumns(CLinearBitmap& bitmap) {
    EXPECT_EQ(bitmap.resize(340, 140, true), nullptr);
    metertest::fillBitmap(bitmap, kGround);
    CWindowRendererThread job;
    job.begin(bitmap, 0, 0);
    markers_->prepareRender(1);
    if (markers_->prepareDraw())
      markers_->draw(job);
    std::vector<i32> out;
    for (i32 x = 0; x < bitmap.width(); ++x)
      if ((bitmap.pixel(x, 60) & 0xFFFFFFu) != kGround) {
        out.push_back(x);
        // A whole column of the view, nothing above or below it.
        EXPECT_NE(bitmap.pixel(x, 20) & 0xFFFFFFu, kGround) << x;
        EXPECT_NE(bitmap.pixel(x, 116) & 0xFFFFFFu, kGround) << x;
        EXPECT_EQ(bitmap.pixel(x, 19) & 0xFFFFFFu, kGround) << x;
        EXPECT_EQ(bitmap.pixel(x, 117) & 0xFFFFFFu, kGround) << x;
      }
    return out;
  }
  std::vector<i32> drawnColumns() {
    CLinearBitmap bitmap;
    return drawnColumns(bitmap);
  }

  CRateOnlyClient* client_ = nullptr;
  CSampleRateMonitor* monitor_ = nullptr;
  CMinMax* freq_ = nullptr;
  CGraphSampleRate* markers_ = nullptr;
};

TEST_F(CGraphSampleRateTest, NyquistMarkersWithinTheLogRange) {
  // Before the host has reported a rate nothing is drawn.
  EXPECT_EQ(drawnColumns(), std::vector<i32>{});
  struct Case {
    f64 rate;
    std::vector<i32> columns; // processing and host markers coincide: no oversampling
  };
  const Case cases[] = {
      {32000.0, {10 + 289}}, // 16 kHz
      {44100.0, {}},         // 22.05 kHz lies above the range
      {40000.0, {10 + 299}}, // exactly the range's maximum: the last column
      {40000.2, {}},         // a hair above it
      {-1.0, {}},
  };
  for (const Case& c : cases) {
    client_->report(c.rate);
    EXPECT_EQ(drawnColumns(), c.columns) << c.rate;
  }
  client_->report(32000.0);
  CLinearBitmap bitmap;
  EXPECT_EQ(drawnColumns(bitmap), std::vector<i32>{10 + 289});
  EXPECT_EQ(markers_->getMarkerColumn(0), 289);
  EXPECT_EQ(markers_->getMarkerColumn(1), 289);
  metertest::showInWindow(bitmap, "graph-sample-rate");
}

TEST_F(CGraphSampleRateTest, LinearAndPowerCurvedRanges) {
  CMinMax* linear = nullptr;
  ASSERT_EQ(create(linear, root_, "ui:min-max", "linear", {{"min", "0"}, {"max", "24000"}}), "");
  markers_->releaseObject();
  markers_ = makeMarkers("linear-markers", "^linear");
  ASSERT_NE(markers_, nullptr);
  struct Case {
    const char* power;
    f64 rate;
    i32 column; // relative to the view; -1 none
  };
  const Case cases[] = {
      {"1", 48000.0, 299}, {"1", 24000.0, 150}, {"1", 12000.0, 75}, // 149.5 and 74.75 rounded
      {"2", 24000.0, 75},  {"0.5", 3000.0, 75},                     // 0.5^2, 0.0625^0.5
  };
  for (const Case& c : cases) {
    ASSERT_EQ(linear->setAttrText(CString("scale-power"), CString(c.power)), nullptr);
    client_->report(c.rate);
    const std::vector<i32> columns = drawnColumns();
    EXPECT_EQ(columns, std::vector<i32>{10 + c.column}) << c.power << " " << c.rate;
  }
  // A zero-width range shows nothing.
  ASSERT_EQ(linear->setAttrText(CString("max"), CString("0")), nullptr);
  EXPECT_EQ(drawnColumns(), std::vector<i32>{});
}

} // namespace
} // namespace kel
