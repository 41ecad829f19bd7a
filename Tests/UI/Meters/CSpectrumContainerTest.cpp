// The spectrum container in the product's user-interface document: the
// spectra it makes from the document's "ui:spectrum" template with the
// values the document gives it, colours from the import colour parameter,
// static slots with reference curves and captures, and freezing.

#include "UI/Meters/CSpectrumContainer.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CSpectrum.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowRendererThread.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CPaletteTestSupport.h"
#include "Support/CMeterWindowSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace kel::test {
namespace {

// Builds spectrum containers inside the loaded user-interface document and checks the CSpectrum
// children they make, replace, label, freeze and draw. The fixture loads the document and adds the
// objects that the container's attributes refer to by path; container() then creates the container
// under the main window. Tests add parameters as children of the container, set their values with
// setPlain and call updateParamState or updateStaticSlots to have them applied. Spectrum data
// arrives as records handed straight to onVizRecord, so no audio link is involved.
constexpr const char* kLive = "plugin.modMain.modSpectrum";
constexpr const char* kSecondary = "plugin.modMain.modSpectrum-sec";

// Keeps borrowed pointers into the document tree; the objects belong to their owners in that tree
// and go when releaseTrees() runs. Helpers that create objects report failures with EXPECT and
// return a pointer, so a test checks that pointer before using it.
class CSpectrumContainerTest : public CPaletteTreeTest {
protected:
  void SetUp() override {
    // The registry outlives a single test, so the tables are registered once per process through
    // this static. Each table is probed by its first tag, which skips tables that something else
    // has registered already.
    static const bool registered = [] {
      for (const CCreatorEntry* table :
           {kUIViewCreatorTable, kUIMeterCreatorTable, kVizExchangeCreatorTable, kUIColorCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr)
          destroyError(CApplication::registerCreatorTable(table));
      return true;
    }();
    (void)registered;
    // A fatal assertion in the base class would only return from the base SetUp. This wrapper
    // makes the failure end this SetUp too, before loadUI() runs on a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    ui_ = loadUI();
    ASSERT_NE(ui_, nullptr);
    main_ = dynamic_cast<CView*>(ui_->findObject(CString("ui.main-window")));
    ASSERT_NE(main_, nullptr);
    CObject* bridge = ui_->findObject(CString("ui"));
    ASSERT_NE(bridge, nullptr);
    exchange_ = make<CVizExchange>(bridge, "ui:viz-exchange", "viz-exchange", {{"timer-tag", "core:timer"}});
    ASSERT_NE(exchange_, nullptr);
    make<CObject>(bridge, "ui:param-group-selector", "groupsel", {});
    // These names complete the paths in container(): "levels" is found as ui.main-window.levels,
    // "freqs" as ui.main-window.freqs, and the selector above as ui.groupsel. They are made here
    // so that they exist before any container looks for them.
    make<CMinMax>(main_, "ui:min-max", "levels", {{"min", "-90"}, {"max", "0"}});
    make<CMinMax>(main_, "ui:min-max", "freqs", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
  }

  void TearDown() override {
    // The borrowed document pointer is dropped before the trees are released, and the loop then
    // runs until idle so that work still queued finishes before the base class tears down.
    ui_ = nullptr;
    releaseTrees();
    loop_.runUntilIdle();
    CPaletteTreeTest::TearDown();
  }

  // Creates a child from text attributes, as the document would, and expects an empty error
  // message. It uses EXPECT because gtest's ASSERT macros need a function returning void; after a
  // failure the result may be null.
  template <class T>
  T* make(CObject* owner, const char* tag, const char* name,
          std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    T* made = nullptr;
    EXPECT_EQ(takeMessage(owner->createChild(made, CString(tag), CString(name), false, &map, nullptr)), "") << name;
    return made;
  }

  // The container with the document's values (and the references its
  // template's children take from it), plus extra attributes.
  CSpectrumContainer* container(std::initializer_list<std::pair<const char*, const char*>> more = {},
                                std::string* error = nullptr) {
    std::vector<std::pair<const char*, const char*>> attrs = {
        {"import-slot-count", "-1"},
        {"static-spectrum-count-max", "5"},
        {"use-underlay", "false"},
        {"viz-name", kLive},
        {"viz-name-extra", kSecondary},
        {"group-selector-extra", ""},
        {"spectrum-tag", "ui:spectrum"},
        {"export-label-tag", "ui:spectrum-container-readout"},
        {"color-swatch", "ui.color-swatch-spectrum"},
        {"group-selector", "ui.groupsel"},
        {"min-max", "ui.main-window.levels"},
        {"min-max-freq", "ui.main-window.freqs"},
        {"placement", "overlay"},
        {"width", "100%"},
        {"height", "100%"}};
    // An extra attribute overrides the default of the same name and is otherwise appended. For
    // example, "static-spectrum-count-max" with "1" replaces the "5" above, while
    // "export-specstatic-list" is added as a new entry.
    for (const auto& m : more) {
      bool replaced = false;
      for (auto& a : attrs)
        if (std::string(a.first) == m.first) {
          a.second = m.second;
          replaced = true;
        }
      if (!replaced)
        attrs.push_back(m);
    }
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CSpectrumContainer* made = nullptr;
    const std::string text = takeMessage(
        main_->createChild(made, CString("ui:spectrum-container"), CString("spectrum-container"), false, &map,
                           nullptr));
    // A caller that passes error receives the message and judges it itself; without it, any
    // message fails the test.
    if (error != nullptr)
      *error = text;
    else
      EXPECT_EQ(text, "");
    return made;
  }

  // A ui-param child of the container that keeps its value itself (one
  // element, plain values over min..max), registered with the container.
  CUIParam* simpleParam(CSpectrumContainer* c, const char* name, const char* max = "20") {
    return make<CUIParam>(c, "ui:ui-param", name,
                          {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", max}});
  }
  // Takes v in plain units and hands over v / max, so max must match the one given to simpleParam.
  // A value of 3 over the default 20 is passed as 0.15; a parameter made with max "1" needs 1.0
  // here as well.
  static void setPlain(CUIParam* p, f64 v, f64 max = 20.0) { p->setPlainValue(0, -1, CUIParamValue(v / max)); }

  // Collects the direct children that are spectra, live and static alike, in child order. The
  // pointers are borrowed and go stale when the container replaces a spectrum, so call it again
  // after an update.
  static std::vector<CSpectrum*> spectra(CObject* c) {
    std::vector<CSpectrum*> out;
    for (i32 i = 0; i < c->getChildCount(); ++i)
      if (auto* s = dynamic_cast<CSpectrum*>(c->getChild(i)))
        out.push_back(s);
    return out;
  }

  CObject* ui_ = nullptr;
  CView* main_ = nullptr;
  CVizExchange* exchange_ = nullptr;
};

TEST_F(CSpectrumContainerTest, TheDocumentsValuesMakeExactlyTheLiveAndTheSecondarySpectrum) {
  CSpectrumContainer* c = container();
  ASSERT_NE(c, nullptr);
  const std::vector<CSpectrum*> made = spectra(c);
  // Child order matters here: the primary is created before the secondary, and the slot pointers
  // are checked against that order.
  ASSERT_EQ(made.size(), 2u);
  CSpectrum* primary = made[0];
  CSpectrum* secondary = made[1];
  EXPECT_EQ(c->getMainSlot().primary, primary);
  EXPECT_EQ(c->getMainSlot().secondary, secondary);
  for (CSpectrum* s : made) {
    EXPECT_EQ(s->getName().toStdString().rfind("spectrum", 0), 0u); // "spectrum", made unique by the tree
    EXPECT_EQ(s->getAttrString("z-index").toStdString(), "100 ^");
    EXPECT_FALSE(s->isStatic());
    // The template's children: the channel lists and the fill switch.
    for (const char* child : {".audio-channel-list", ".audio-channel-names", ".audio-group-name"})
      EXPECT_NE(s->findObject(CString(child)), nullptr) << child;
    // The leading dot looks the name up from the spectrum itself, so each spectrum is checked for
    // its own copy of the template's children rather than one shared in the document.
    EXPECT_EQ(s->getParamSlot(CSpectrum::kParamFilled), s->findObject(CString(".ui-param-filled-display")));
    EXPECT_NE(s->getUpdateTimer(), nullptr); // the template's timeout of 1 s
  }
  // The primary shows the container's name through the template.
  EXPECT_EQ(primary->getAttrString("viz-name").toStdString(), kLive);
  EXPECT_FALSE(primary->getAttrBool("is-secondary"));
  EXPECT_EQ(secondary->getAttrString("viz-name").toStdString(), kSecondary);
  EXPECT_TRUE(secondary->getAttrBool("is-secondary"));
  // No import or extra spectra, and the five static slots wait for their parameters.
  EXPECT_EQ(c->getImportSlotCount(), 0);
  EXPECT_FALSE(c->getExtraSlot().enabled);
  EXPECT_EQ(c->getStaticSlotCount(), 5);
  EXPECT_EQ(c->getStaticSpectrum(0), nullptr);
  // No record has been delivered yet, so even the enabled main slot reports no live data.
  EXPECT_FALSE(c->hasLiveData(0));
}

TEST_F(CSpectrumContainerTest, TheImportColourParameterColoursTheMainSpectra) {
  CSpectrumContainer* c = container();
  ASSERT_NE(c, nullptr);
  CUIParam* colour = simpleParam(c, "ui-param-import-color");
  // The container finds its parameters by child name, so creating this one is enough to fill the
  // kImportColor slot.
  ASSERT_EQ(c->getParamSlot(CSpectrumContainer::kImportColor), colour);
  setPlain(colour, 3.0);
  // The value set above is applied by an explicit call. It must reach both main spectra without
  // adding a new one, hence the count of two below.
  ASSERT_EQ(takeMessage(c->updateParamState(colour)), "");
  for (CSpectrum* s : spectra(c))
    EXPECT_EQ(s->getAttrInt("color-index"), 3);
  EXPECT_EQ(spectra(c).size(), 2u);

  // With an underlay and no underlay group parameter, the change fails.
  CSpectrumContainer* underlaid = container({{"use-underlay", "true"}});
  ASSERT_NE(underlaid, nullptr);
  CAttrMap map;
  map.findOrInsert(CString("is-simple-attr"))->value.setFromText(CString("true"));
  CUIParam* other = nullptr;
  // Calls createChild directly because make() would turn the expected message into a test failure.
  // The error comes up while the child is being added, yet the child itself is created and
  // returned.
  std::string error = takeMessage(
      underlaid->createChild(other, CString("ui:ui-param"), CString("ui-param-import-color"), false, &map, nullptr));
  EXPECT_NE(error.find("Unable to find underlay group UI parameter."), std::string::npos) << error;
  ASSERT_NE(other, nullptr);
  // The same error has to come back from a later update, so it is not reported only once at
  // creation.
  error = takeMessage(underlaid->updateParamState(other));
  EXPECT_NE(error.find("Unable to find underlay group UI parameter."), std::string::npos) << error;
}

TEST_F(CSpectrumContainerTest, ReferenceCurvesAndCapturesFillTheStaticSlots) {
  CSpectrumContainer* c = container({{"static-spectrum-count-max", "1"}});
  ASSERT_NE(c, nullptr);
  // The static parameters: data blocks kept per element, the rest simple.
  CUIParam* data = make<CUIParam>(c, "ui:ui-param", "ui-param-static-data", {});
  CUIParam* enable = simpleParam(c, "ui-param-static-enable", "1");
  simpleParam(c, "ui-param-static-color");
  simpleParam(c, "ui-param-static-name");
  CUIParam* shift = simpleParam(c, "ui-param-static-shift");
  ASSERT_EQ(c->getParamSlot(CSpectrumContainer::kStaticData), data);
  // Set before the curve is loaded, so that the new static spectrum has to pick up an existing
  // shift; it appears further down as gainShift 6.
  setPlain(shift, 6.0);

  // Loading kind 1 into slot 0 writes the encoded curve to the data parameter and also switches
  // the slot on, which the next two checks confirm.
  ASSERT_EQ(takeMessage(c->loadReferenceCurve(0, 1)), "");
  EXPECT_EQ(enable->getPlainValue(0)[0], 1.0);
  ASSERT_NE(data->getData(0), nullptr);
  // Brings the static spectra in line with the parameters. Fetch the spectrum after this call, not
  // before.
  ASSERT_EQ(takeMessage(c->updateStaticSlots()), "");
  CSpectrum* fixed = c->getStaticSpectrum(0);
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(fixed->isStatic());
  EXPECT_EQ(fixed->getAttrString("z-index").toStdString(), "100 ^");
  EXPECT_EQ(fixed->getGroupName().toStdString(), "1");
  EXPECT_EQ(fixed->getChannelNames().toStdString(), "C");
  ASSERT_NE(fixed->getStaticRecord(), nullptr);
  ASSERT_EQ(fixed->getStaticRecord()->bins.count(), 2049);
  // -3 dB per octave from -45 dB at 1 kHz, through the 12-bit coding.
  EXPECT_NEAR(20.0 * std::log10(fixed->getStaticRecord()->bins[2048]), -58.39, 0.08);
  EXPECT_NEAR(fixed->getCurve(0)->gainShift, 6.0, 1e-9);
  // Two live spectra and the one static spectrum.
  EXPECT_EQ(spectra(c).size(), 3u);
  // Kinds beyond 7 do nothing.
  const CByteBuffer before = *data->getData(0);
  ASSERT_EQ(takeMessage(c->loadReferenceCurve(0, 8)), "");
  EXPECT_EQ(data->getData(0)->size(), before.size());

  // Capturing a live spectrum without data leaves the slot alone.
  ASSERT_EQ(takeMessage(c->captureToStatic(0, 0)), "");
  EXPECT_EQ(data->getData(0)->size(), before.size());
}

TEST_F(CSpectrumContainerTest, ImportSlotsShowTheirExportSlotAndAreRemadeWhenItChanges) {
  CSpectrumContainer* c = container();
  ASSERT_NE(c, nullptr);
  simpleParam(c, "ui-param-import-color");
  CUIParam* slots = simpleParam(c, "ui-param-import-slots");
  // The parameter counts from one, with 0 for none, so a value of 3 selects export slot 2 and the
  // 4 used later selects slot 3.
  setPlain(slots, 3.0); // export slot 2
  ASSERT_EQ(takeMessage(c->updateParamState(slots)), "");
  ASSERT_EQ(c->getImportSlotCount(), 1);
  // The reference is kept through the later updates, which change the slot's contents in place.
  // The spectra it points to are replaced, so the pointer named first must not be used after the
  // next update.
  CSpectrumContainer::CSlot& slot = *c->getImportSlot(0);
  EXPECT_TRUE(slot.enabled);
  EXPECT_TRUE(slot.imported);
  EXPECT_EQ(slot.exportSlot, 2);
  ASSERT_NE(slot.primary, nullptr);
  ASSERT_NE(slot.secondary, nullptr);
  CSpectrum* first = slot.primary;
  EXPECT_EQ(first->getAttrString("z-index").toStdString(), "1 ^");
  EXPECT_EQ(first->getAttrInt("export-slot"), 2);
  EXPECT_TRUE(first->getAttrBool("is-imported"));
  // A record of export slot 2 reaches it, one of the instance itself does not.
  auto* record = new CAudioVizDataSpectrum;
  // The record carries the export slot the spectrum was made for. Channel 1 alone makes the
  // channel list two long, as the list is indexed by channel number.
  record->sourceSlot = 2;
  record->channel = 1;
  first->onVizRecord(CString(kLive), *record);
  record->release();
  EXPECT_EQ(first->getCurve(0)->channels.count(), 2);

  // Another export slot replaces the pair; 0 shows none.
  setPlain(slots, 4.0);
  ASSERT_EQ(takeMessage(c->updateParamState(slots)), "");
  EXPECT_EQ(slot.exportSlot, 3);
  ASSERT_NE(slot.primary, nullptr);
  EXPECT_EQ(slot.primary->getAttrInt("export-slot"), 3);
  setPlain(slots, 0.0);
  ASSERT_EQ(takeMessage(c->updateParamState(slots)), "");
  EXPECT_FALSE(slot.enabled);
  EXPECT_EQ(slot.primary, nullptr);
  EXPECT_EQ(slot.secondary, nullptr);
}

TEST_F(CSpectrumContainerTest, VisibleStaticCurvesGetALabelOnceTheListIsReady) {
  // The list view comes after the container, as in a document that lays the
  // label holder out later; any template of the document serves as label.
  CSpectrumContainer* c = container({{"static-spectrum-count-max", "2"},
                                     {"export-specstatic-list", "ui.main-window.static-list"},
                                     {"export-label-tag", "ui:value-list-manual"}});
  ASSERT_NE(c, nullptr);
  make<CUIParam>(c, "ui:ui-param", "ui-param-static-data", {});
  CUIParam* enable = simpleParam(c, "ui-param-static-enable", "1");
  CUIParam* colour = simpleParam(c, "ui-param-static-color");
  CUIParam* name = simpleParam(c, "ui-param-static-name");
  simpleParam(c, "ui-param-static-shift");
  // Visibility, colour and name are all set before the curve is loaded, so everything a label
  // needs is there except the list view to hold it.
  setPlain(enable, 1.0, 1.0);
  setPlain(colour, 2.0);
  setPlain(name, 7.0);
  ASSERT_EQ(takeMessage(c->loadReferenceCurve(0, 4)), ""); // slot 1 keeps no data
  // No update is called after this line: the arrival of the view alone has to make the container
  // create the label it could not place before.
  CView* list = make<CView>(main_, "ui:view", "static-list", {});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getChildCount(), 1);
  // The title is compared with the parameter's own text for its value, so the test does not depend
  // on the wording of the name list.
  CString expected;
  name->getValueText(0, expected);
  EXPECT_EQ(list->getChild(0)->getAttrString("title").toStdString(), expected.toStdString());
  // Colour names count from one, so colour index 2 gives CustomSpec3.
  EXPECT_EQ(list->getChild(0)->getAttrString("color").toStdString(), "CustomSpec3");
  // Hidden slots lose their label.
  setPlain(enable, 0.0, 1.0);
  // Switching the slot off has to remove the label even though the curve data is still stored.
  ASSERT_EQ(takeMessage(c->updateStaticSlots()), "");
  EXPECT_EQ(list->getChildCount(), 0);
}

TEST_F(CSpectrumContainerTest, FreezeReachesTheLiveSpectraButNotTheStaticOnes) {
  CSpectrumContainer* c = container({{"static-spectrum-count-max", "1"}});
  ASSERT_NE(c, nullptr);
  make<CUIParam>(c, "ui:ui-param", "ui-param-static-data", {});
  for (const char* name : {"ui-param-static-enable", "ui-param-static-color", "ui-param-static-name",
                           "ui-param-static-shift"})
    simpleParam(c, name);
  // With all five static parameters present, the slot gets its spectrum even though no curve has
  // been loaded. Without them, getStaticSpectrum(0) stays null.
  ASSERT_EQ(takeMessage(c->updateStaticSlots()), "");
  ASSERT_NE(c->getStaticSpectrum(0), nullptr);
  CAttrMap freeze;
  // The value is inverted with respect to the event's name: state false is what freezes the
  // spectra.
  freeze.findOrInsert(CString("state"))->value.setBool(false);
  ASSERT_EQ(takeMessage(c->runEvent(CString("freeze"), &freeze)), "");
  EXPECT_TRUE(c->getMainSlot().primary->isFrozen());
  EXPECT_TRUE(c->getMainSlot().secondary->isFrozen());
  EXPECT_FALSE(c->getStaticSpectrum(0)->isFrozen());
  // A reset is only marked here and stays pending, and a frozen spectrum accepts the mark too.
  c->resetLiveSpectra();
  EXPECT_TRUE(c->getMainSlot().primary->isResetPending());
}

TEST_F(CSpectrumContainerTest, TheMainSpectraDrawOverTheWindowInTheDocumentsColours) {
  CSpectrumContainer* c = container();
  ASSERT_NE(c, nullptr);
  CSpectrum* primary = c->getMainSlot().primary;
  CSpectrum* secondary = c->getMainSlot().secondary;
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(secondary, nullptr);
  CWindowRenderer* window = main_->getWindow();
  ASSERT_NE(window, nullptr);
  window->markOpen();
  // Without a link the routing lists are empty: they get the stereo keys here.
  for (CSpectrum* s : {primary, secondary}) {
    auto* list = dynamic_cast<CValueList*>(s->findObject(CString(".audio-channel-list")));
    ASSERT_NE(list, nullptr);
    CStringList keys;
    keys.add(CString("1"));
    keys.add(CString("2"));
    ASSERT_EQ(takeMessage(list->setValues(keys)), "");
  }
  // The shared window time is updated before layout and drawing, in the order a frame would
  // follow.
  auto* windowData = dynamic_cast<CWindowSharedData*>(ui_->findObject(CString("ui.window-shared-data")));
  ASSERT_NE(windowData, nullptr);
  windowData->updateTime();
  ASSERT_EQ(takeMessage(window->flushLayout()), "");
  // Read after flushLayout(), which gives the view its area. The four values are x, y, width and
  // height, and a size above 100 rules out a collapsed layout.
  const f64* area = primary->getLastArea();
  ASSERT_GT(area[2], 100.0);
  ASSERT_GT(area[3], 100.0);

  // Two channels of a resonance at 1 kHz on the live name, a lower one on the secondary name.
  const auto record = [](u32 channel, f64 peakDb) {
    auto* r = new CAudioVizDataSpectrum;
    r->channel = channel;
    r->sampleRate = 48000.0;
    r->transformSize = 2048;
    r->bins.setCount(1025);
    for (i32 k = 0; k < 1025; ++k) {
      // o is the distance in octaves from bin 43, which lies at 43 * 48000 / 2048 = 1008 Hz. Bin 0
      // is treated as bin 1, because log2(0) has no finite value.
      const f64 o = std::log2((k < 1 ? 1 : k) / 43.0);
      // Bin 43 gets peakDb exactly, as the bell, the slope and the ripple all vanish there. One
      // octave up, at bin 86, a peak of -15 falls by 23.6 for the bell and 2 for the slope, to
      // about -40.6 dB before the ripple.
      const f64 db = peakDb - 24.0 * (1.0 - std::exp(-o * o * 4.0)) - 2.0 * o + (k == 43 ? 0.0 : std::sin(k * 1.7));
      // Bins hold linear amplitude, so -15 dB is stored as about 0.178.
      r->bins[k] = std::pow(10.0, db / 20.0);
    }
    return r;
  };
  // Both spectra get channels 0 and 1 under the name they listen to, matching the two keys set in
  // their channel lists. The secondary peaks 15 dB lower.
  for (const auto& [view, name, peak] : {std::tuple{primary, kLive, -15.0}, {secondary, kSecondary, -30.0}}) {
    for (u32 channel : {0u, 1u}) {
      CAudioVizDataSpectrum* r = record(channel, peak);
      view->onVizRecord(CString(name), *r);
      r->release();
    }
  }
  const i32 w = static_cast<i32>(area[2]);
  const i32 h = static_cast<i32>(area[3]);
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(w, h, true), nullptr);
  // A known background colour makes every pixel that the curves change countable at the end.
  metertest::fillBitmap(bitmap, 0x241e1cu);
  CWindowRendererThread job;
  // The bitmap covers just the spectrum's area, so the area's window position is passed along as
  // the origin for drawing in window coordinates.
  job.begin(bitmap, static_cast<i32>(area[0]), static_cast<i32>(area[1]));
  for (CSpectrum* s : {primary, secondary}) {
    // The order is fixed: prepareRender and prepareDraw build the curve from the records and the
    // area, and draw uses the result. The assertion prints the curve's state, since a false result
    // can have several causes.
    s->prepareRender(1);
    const bool drawn = s->prepareDraw();
    ASSERT_TRUE(drawn) << s->getCurve(0)->points.count() << " points, colour " << (s->getCurveColor() != nullptr)
                       << ", flags " << s->getCurve(0)->enabled.count() << ", freq " << s->getCurve(0)->freqLow
                       << ".." << s->getCurve(0)->freqHigh << " n " << s->getCurve(0)->pointCount;
    s->draw(job);
  }
  // Index 0 is the primary and 1 the secondary; both turn true now that records have arrived.
  EXPECT_TRUE(c->hasLiveData(0));
  EXPECT_TRUE(c->hasLiveData(1));
  // The secondary draws at the document's secondary opacity (0.55) times its line opacity (0.95).
  EXPECT_NEAR(secondary->getDrawing().getRecord(secondary->getDrawing().getCount() - 1).opacity, 0.55 * 0.95,
              1e-9);
  // Something of the curves reached the bitmap.
  i32 changed = 0;
  // The mask drops the top byte, so a change in alpha alone does not count as drawn.
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x)
      changed += (bitmap.pixel(x, y) & 0xFFFFFFu) != 0x241e1cu ? 1 : 0;
  // More changed pixels than the bitmap is wide means more than one per column on average, which a
  // few stray dots could not reach.
  EXPECT_GT(changed, w);
  metertest::showInWindow(bitmap, "spectrum-container");
}

} // namespace
} // namespace kel::test
