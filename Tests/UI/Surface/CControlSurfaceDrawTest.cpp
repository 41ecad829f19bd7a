// What the control surface draws and publishes: the draw list's items in
// order, an offscreen frame with its lines in known columns, and the
// cursor-position readouts.

#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWindowRendererThread.h"
#include "Core/System/CApplication.h"
#include "Other/Graphics/CBrush.h"
#include "UI/Meters/CSpectrumContainer.h"
#include "UI/Meters/CUIMeterCreatorTable.h"

#include "Support/CMeterWindowSupport.h"
#include "CControlSurfaceTestSupport.h"

#include <sstream>

namespace kel::bindingtest {
namespace {

constexpr u32 kGround = 0x101010u;

// The items as "fill c<colour>", "line c<colour>" or "img <index>@<opacity>".
std::vector<std::string> items(const CControlSurfaceVisual& s) {
  std::vector<std::string> out;
  for (const auto& item : s.getDrawList()) {
    std::ostringstream text;
    if (item->kind == CControlSurfaceVisual::CDrawItem::kSlotFill)
      text << "fill c" << item->colour;
    else if (item->kind == CControlSurfaceVisual::CDrawItem::kPolyline)
      text << "line c" << item->colour;
    else
      text << "img " << item->imageIndex << "@" << item->imageOpacity;
    out.push_back(text.str());
  }
  return out;
}

} // namespace

class CControlSurfaceDrawTest : public CControlSurfaceTest {
protected:
  void declareColour(const char* name, const char* tone) {
    CObject* palette = ui_->findObject(CString("ui.palette"));
    ASSERT_NE(palette, nullptr);
    CObject* colour = nullptr;
    ASSERT_EQ(take(palette->addChild(&colour, CString("ui:dynamic-color"), CString(name), false)), "");
    for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", tone},
                                      {"opacity", "1"}, {"contrast", "0.5"}, {"brightness", "0"}})
      ASSERT_EQ(take(colour->setAttrText(CString(attr), CString(value), false)), "");
    ASSERT_EQ(take(colour->init()), "");
    ASSERT_EQ(take(static_cast<CDynamicColor*>(colour)->updateColor()), "");
  }

  // The product's two layers at 300 x 100 from window (10, 20), three bands at
  // 100 Hz, 1 kHz and 10 kHz, the crossovers at their defaults 400 Hz and 4 kHz.
  CControlSurface* laidOut(Attrs attrs) {
    CControlSurface* s = productSurface(std::move(attrs));
    const f64 area[4] = {10.0, 20.0, 300.0, 100.0};
    EXPECT_EQ(take(s->handleViewAreaUpdate(area, area)), "");
    write("eq-band-count", {{0, 3}});
    write("eq-freq", {{0, 100.0}, {1, 1000.0}, {2, 10000.0}});
    CControlSurfaceTestAccess::updates(*s).markersDirty = true;
    return s;
  }

  // A frame of the surface alone over a plain ground.
  void render(CControlSurface* s, CLinearBitmap& bitmap) {
    ASSERT_EQ(bitmap.resize(330, 140, true), nullptr);
    metertest::fillBitmap(bitmap, kGround);
    CWindowRendererThread job;
    job.begin(bitmap, 0, 0);
    s->prepareRender(++frame_);
    if (s->needsDraw)
      s->draw(job);
  }
  static std::vector<i32> columnsIn(const CLinearBitmap& bitmap, i32 row) {
    std::vector<i32> out;
    for (i32 x = 0; x < bitmap.width(); ++x)
      if ((bitmap.pixel(x, row) & 0xFFFFFFu) != kGround)
        out.push_back(x);
    return out;
  }

  u64 frame_ = 0;
};

// The list's order: crosshair lines, then per marker its band line and image
// (layers from the last), then the selection outlines.
TEST_F(CControlSurfaceDrawTest, DrawListOrder) {
  CControlSurface* s = laidOut({{"is-crosshair-shown", "true"}});
  s->selection()->addToSelection({0, 0}, true);
  s->selection()->setPendingCurrentPoint({0, 2});
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(s->points().currentPoint(), (CPointRef{0, 2})); // applied before the list was made
  EXPECT_EQ(items(*s), (std::vector<std::string>{"fill c4", "fill c4",                    // crosshair
                                                 "fill c5", "img 30@1", "fill c5", "img 30@1", // crossover anchors
                                                 "img 0@1", "img 0@1", "img 0@1",            // bands
                                                 "img 10@0.5", "img 20@1"}));                 // selected, current
  // The colour name the document gave the surface is back.
  EXPECT_EQ(s->getColorTable()->prefix.toStdString(), "Panel");

  // The current anchor takes outline 70; the crosshair goes while the right button is held.
  s->selection()->clearSelection(false);
  s->selection()->setPendingCurrentPoint({1, 0});
  CControlSurfaceTestAccess::pointer(*s).isRightButtonDown = true;
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(items(*s), (std::vector<std::string>{"fill c5", "img 30@1", "fill c5", "img 30@1", "img 0@1", "img 0@1",
                                                 "img 0@1", "img 70@1"}));
}

// Each frame's preparation brings "curpos-db-delta" up to date: over spectra
// without data it is hidden.
TEST_F(CControlSurfaceDrawTest, PreparationUpdatesTheLevelDifference) {
  if (CCreatorRegistry::find(CString(kUIMeterCreatorTable[0].tag)) == nullptr)
    destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
  collectortest::addChild<CSpectrumContainer>(root_, "ui:spectrum-container", "spectra");
  CControlSurface* s = laidOut({{"spectrum-container", "ui.root.spectra"}});
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  ASSERT_EQ(take(s->setAttrDouble(CString("curpos-db-delta-opacity"), 1.0)), "");
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(s->getAttrDouble("curpos-db-delta-opacity"), 0.0);
}

// Band hiding during a drag: only highlighted markers, in their band-hiding
// images, and no outlines; a band outside the plot is drawn at half opacity.
TEST_F(CControlSurfaceDrawTest, BandHidingAndRange) {
  CControlSurface* s = laidOut({{"is-band-hiding-enabled", "true"}});
  s->selection()->addToSelection({0, 1}, true);
  s->selection()->setPendingCurrentPoint({0, 1});
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(items(*s), (std::vector<std::string>{"fill c5", "img 30@1", "fill c5", "img 30@1", "img 0@1", "img 300@1",
                                                 "img 0@1", "img 320@1"}));
  CControlSurfaceTestAccess::grab(*s).dragPoint = {0, 1};
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(items(*s), (std::vector<std::string>{"img 300@1"}));

  CControlSurfaceTestAccess::grab(*s).dragPoint = {};
  s->selection()->clearSelection(false);
  s->selection()->setPendingCurrentPoint({});
  CControlSurfaceTestAccess::points(*s).setCurrent({});
  s->getLayer(0)->points[2]->posY = 1.2; // above the plot
  CControlSurfaceTestAccess::updates(*s).markersDirty = true;
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(items(*s).back(), "img 0@0.5");
}

// Segments: the hovered one with the hovered brush, unless the drag changed
// the segments' ends; nothing at all without content.
TEST_F(CControlSurfaceDrawTest, SegmentsAndEmptyList) {
  CLayerDecl crossover = crossoverLayer();
  crossover.attrs.emplace_back("is-drag-segments", "true");
  CControlSurface* s = surface({crossover}, {{"is-draw-segments", "true"},
                                             {"brush-size-segment", "1"},
                                             {"brush-size-hovered-segment", "3"}});
  const f64 area[4] = {0.0, 0.0, 200.0, 100.0};
  ASSERT_EQ(take(s->handleViewAreaUpdate(area, area)), "");
  ASSERT_EQ(s->getSegments().size(), 1u);
  CControlSurfaceTestAccess::pointer(*s).hoveredSegment = 0;
  ASSERT_TRUE(s->prepareDraw());
  ASSERT_EQ(items(*s).front(), "line c2");
  EXPECT_EQ(s->getDrawList().front()->brush, CBrush::getShared(3.0));
  CControlSurfaceTestAccess::pointer(*s).segmentEndsChanged = true;
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(s->getDrawList().front()->brush, CBrush::getShared(1.0));

  CControlSurface* empty = surface({});
  EXPECT_FALSE(empty->prepareDraw());
  EXPECT_TRUE(empty->getDrawList().empty());
}

// An offscreen frame: the readouts place the crosshair through the mouse, the
// anchors draw their band lines, each in its palette colour and column.
TEST_F(CControlSurfaceDrawTest, FrameShowsCrosshairAndBandLines) {
  // The surface's own slots: 4 "/CrosshairLine", 5 "/GraphCurrentLines".
  declareColour("CrosshairLine", "e02020");
  declareColour("GraphCurrentLines", "20e020");
  CControlSurface* s = laidOut({{"is-crosshair-shown", "true"}, {"is-export-x", "true"}, {"is-export-y", "true"}});
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  ASSERT_EQ(take(s->updateExportedReadoutsAt(100.0, 60.0)), ""); // window (110, 80)
  CLinearBitmap bitmap;
  render(s, bitmap);
  metertest::showInWindow(bitmap, "control-surface-frame");

  // Crossovers at 400 Hz and 4 kHz: log positions times 299 from x 10.
  const i32 xo1 = 10 + static_cast<i32>(std::lround(logPos(400.0) * 299.0));
  const i32 xo2 = 10 + static_cast<i32>(std::lround(logPos(4000.0) * 299.0));
  EXPECT_EQ(columnsIn(bitmap, 30), (std::vector<i32>{110, xo1, xo2}));
  const u32 cross = bitmap.pixel(110, 30) & 0xFFFFFFu;
  const u32 band = bitmap.pixel(xo1, 30) & 0xFFFFFFu;
  // Red in the low byte.
  EXPECT_GT(cross & 255, 0x80u) << std::hex << cross;
  EXPECT_LT((cross >> 8) & 255, 0x80u) << std::hex << cross;
  EXPECT_GT((band >> 8) & 255, 0x80u) << std::hex << band;
  EXPECT_LT(band & 255, 0x80u) << std::hex << band;
  // The horizontal line spans the view at the mouse's row, nothing outside the view.
  const std::vector<i32> row = columnsIn(bitmap, 80);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row.front(), 10);
  EXPECT_EQ(row.back(), 309);
  EXPECT_EQ(columnsIn(bitmap, 19), std::vector<i32>{});
  EXPECT_EQ(columnsIn(bitmap, 120), std::vector<i32>{});
}

} // namespace kel::bindingtest

namespace kel::bindingtest {

// The readouts under the cursor: the frequency and its note, the gain, the
// panel's side, and the crosshair rectangles; nothing without export switches.
TEST_F(CControlSurfaceDrawTest, ReadoutsFollowTheCursor) {
  CControlSurface* quiet = laidOut({});
  ASSERT_EQ(take(quiet->updateExportedReadoutsAt(100.0, 50.0)), "");
  EXPECT_EQ(quiet->findAttr(CString("curpos-x")), nullptr);
  EXPECT_EQ(quiet->getSlot(quiet->layout().crosshairSlotV)->rect.width, 0);

  CControlSurface* s =
      laidOut({{"is-export-x", "true"}, {"is-export-y", "true"}, {"is-export-bw", "true"}, {"is-gain-shown", "true"}});
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  const f64 x1k = logPos(1000.0) * 299.0;
  const f64 y6 = (1.0 - 0.75) * 99.0; // +6 dB on -12 .. 12
  ASSERT_EQ(take(s->updateExportedReadoutsAt(x1k, y6)), "");
  EXPECT_EQ(s->getAttrString("curpos-x").toStdString(), "1.00k");
  EXPECT_EQ(s->getAttrString("curpos-note").toStdString(), "B5");
  EXPECT_EQ(s->getAttrString("curpos-detune").toStdString(), "21");
  EXPECT_EQ(s->getAttrString("curpos-y").toStdString().rfind("6.0", 0), 0u) << s->getAttrString("curpos-y").toStdString();
  EXPECT_EQ(s->getAttrDouble("curpos-y-opacity"), 1.0);
  EXPECT_EQ(s->getAttrString("curpos-bw").toStdString(), ""); // no band under the cursor
  EXPECT_EQ(s->getAttrDouble("curpos-bw-opacity"), 0.0);
  EXPECT_EQ(s->getAttrInt("curpos-hide-labels"), 0);
  const CViewSlot* v = s->getSlot(s->layout().crosshairSlotV);
  const CViewSlot* h = s->getSlot(s->layout().crosshairSlotH);
  EXPECT_EQ(v->rect.y, 20);
  EXPECT_EQ(v->rect.width, 1);
  EXPECT_EQ(v->rect.height, 100);
  EXPECT_EQ(v->rect.x, 10 + static_cast<i32>(std::lround(x1k)));
  EXPECT_EQ(h->rect.y, 20 + static_cast<i32>(std::lround(y6)));
  EXPECT_EQ(h->rect.width, 300);

  // The panel leaves the bottom when the line comes within 30 pixels of it, and
  // comes back near the top; fixed, it stays at the top.
  EXPECT_EQ(s->getAttrString("curpos-alignment").toStdString(), "bottom");
  ASSERT_EQ(take(s->updateExportedReadoutsAt(50.0, 90.0)), "");
  EXPECT_EQ(s->getAttrString("curpos-alignment").toStdString(), "top");
  ASSERT_EQ(take(s->updateExportedReadoutsAt(50.0, 40.0)), "");
  EXPECT_EQ(s->getAttrString("curpos-alignment").toStdString(), "top");
  ASSERT_EQ(take(s->updateExportedReadoutsAt(50.0, 10.0)), "");
  EXPECT_EQ(s->getAttrString("curpos-alignment").toStdString(), "bottom");
  CControlSurfaceTestAccess::settings(*s).isReadoutPositionFixed = true;
  ASSERT_EQ(take(s->updateExportedReadoutsAt(50.0, 10.0)), "");
  EXPECT_EQ(s->getAttrString("curpos-alignment").toStdString(), "top");

  // Outside the surface the labels hide, the texts stay and the lines leave the plot.
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = true;
  ASSERT_EQ(take(s->updateExportedReadoutsAt(0.0, 0.0)), "");
  EXPECT_EQ(s->getAttrInt("curpos-hide-labels"), 1);
  EXPECT_EQ(s->getAttrInt("curpos-hide-spectrum"), 1);
  EXPECT_EQ(s->getAttrString("curpos-x").toStdString(), "63.5"); // as the last run at x 50 left it
  EXPECT_LT(s->getSlot(s->layout().crosshairSlotV)->rect.x, 10);
  EXPECT_LT(s->getSlot(s->layout().crosshairSlotH)->rect.y, 20);
}

// Without an x range the frequency text is empty and the note is that of 1 Hz.
TEST_F(CControlSurfaceDrawTest, ReadoutWithoutXRange) {
  CControlSurface* s = surface({{"plain", {{"is-editable", "true"}, {"point-count", "0"}},
                                 {{"ui-param-x", "xo-freq"}, {"ui-param-count", "xo-count"}}, {}}},
                               {{"is-export-x", "true"}});
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  ASSERT_EQ(take(s->updateExportedReadoutsAt(10.0, 10.0)), "");
  EXPECT_EQ(s->getAttrString("curpos-x").toStdString(), "");
  EXPECT_EQ(s->getAttrString("curpos-note").toStdString(), "C-4");
  EXPECT_EQ(s->getAttrString("curpos-detune").toStdString(), "-38");
}

// An x parameter the audio side does not describe makes the readout unusable:
// every part hides and the crosshair goes.
TEST_F(CControlSurfaceDrawTest, ReadoutOverAnInactiveParameter) {
  bridge("not-declared");
  CControlSurface* s = surface({{"plain", {{"is-editable", "true"}, {"min-max-x", "ui.min-max-freq"}},
                                 {{"ui-param-x", "not-declared"}}, {}}},
                               {{"is-export-x", "true"}, {"is-simple-xy-param-mode", "true"}});
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
    ASSERT_EQ(take(s->setAttrInt(CString(name), 0)), "");
  ASSERT_EQ(take(s->updateExportedReadoutsAt(10.0, 10.0)), "");
  for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
    EXPECT_EQ(s->getAttrInt(name), 1) << name;
  EXPECT_EQ(s->findAttr(CString("curpos-x")), nullptr);
  EXPECT_EQ(s->getSlot(s->layout().crosshairSlotV)->rect.width, 0);
}

// A hovered band is read out with its own values and published through the
// hover ui-param; an anchor's line sits 15 pixels above the plot's bottom; the
// current band decides which value panel shows and its colour.
TEST_F(CControlSurfaceDrawTest, ReadoutsOfBands) {
  CControlSurface* s = laidOut({{"is-export-x", "true"}, {"is-export-y", "true"}, {"is-export-bw", "true"},
                                {"colorized-bands-enable", "true"}});
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  write("eq-mode", {{0, 2}, {1, 2}, {2, 2}}); // bands switched on take colours
  CControlSurfaceTestAccess::updates(*s).markersDirty = true;
  ASSERT_TRUE(s->prepareDraw()); // markers
  CControlSurfaceTestAccess::points(*s).setHovered({0, 1});
  ASSERT_EQ(take(s->updateExportedReadoutsAt(0.0, 0.0)), "");
  drain();
  EXPECT_EQ(s->getAttrString("curpos-x").toStdString(), "1.00k");
  EXPECT_FALSE(s->getAttrString("curpos-bw").isEmpty());
  EXPECT_EQ(s->getAttrDouble("curpos-bw-opacity"), 1.0);
  EXPECT_EQ(s->getAttrString("curpos-y").toStdString(), ""); // the gain is not shown on this surface
  EXPECT_EQ(s->getAttrDouble("curpos-y-opacity"), 0.0);
  EXPECT_EQ(group("eq-band-hover", 0), std::vector<f64>{2});

  CControlSurfaceTestAccess::points(*s).setHovered({1, 0}); // the 400 Hz crossover, fixed in y
  ASSERT_EQ(take(s->updateExportedReadoutsAt(0.0, 0.0)), "");
  EXPECT_EQ(s->getSlot(s->layout().crosshairSlotH)->rect.y, 20 + 99 - 15); // plot height 100, less one

  CControlSurfaceTestAccess::points(*s).setHovered({});
  CControlSurfaceTestAccess::points(*s).setCurrent({0, 2});
  ASSERT_EQ(take(s->updateExportedReadoutsAt(0.0, 0.0)), "");
  EXPECT_EQ(s->getAttrInt("curpos-hide-values"), 0);
  EXPECT_EQ(s->getAttrInt("curpos-hide-td-values"), 1);
  const std::string colour = s->getAttrString("curpos-active-color").toStdString();
  ASSERT_EQ(colour.size(), 7u) << colour;
  EXPECT_EQ(colour[0], '#');
  for (char c : colour.substr(1))
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << colour;
  CControlSurfaceTestAccess::points(*s).setCurrent({1, 1});
  ASSERT_EQ(take(s->updateExportedReadoutsAt(0.0, 0.0)), "");
  EXPECT_EQ(s->getAttrInt("curpos-hide-values"), 1);
  EXPECT_EQ(s->getAttrInt("curpos-hide-td-values"), 0);
}

} // namespace kel::bindingtest
