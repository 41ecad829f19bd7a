// A lamp meter driven by a whole instance made by the wrapper without a
// host: the instance's graph measures a sine with its level meter, the
// editor's visualisation exchange fetches the records through the interface
// client, and the meter lights its lamps up to the level the analysis
// reports.

#include "UI/Meters/CLevelMeter.h"

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Wrapper/CAudioWrapper.h"
#include "Core/System/CApplication.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CRuler.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Views/CUIViewCreatorTable.h"

#include "Support/CAudioInterfaceTestSupport.h"
#include "Platform/CMonotonicClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kel {

// Declared in kel and not in the unnamed namespace below, where the name would get internal
// linkage and no longer refer to the table defined elsewhere.
extern const CEmbeddedResource gTestUIVizInstanceDocuments[];

namespace {

// Stands in for a plug-in format: the calls that would go to a host do nothing, so the wrapper's
// own processing runs with nobody listening.
class CHostless : public CAudioWrapper {
public:
  void hostBeginEdit(i32) override {}
  void hostEndEdit(i32) override {}
  void onProgramChange(const CUpdateRecord*) override {}
  void hostLatencyChanged() override {}
  void setHostValue(u32, f64) override {}
};

// A table list holding nothing but a null pointer; the classes this test needs are registered one
// by one in SetUp.
const CCreatorEntry* const kNoTables[] = {nullptr};

// Starts the application on the test's own documents and a scripted loop, and undoes it all in
// TearDown. The order in both is significant, since the application, the wrapper and the editor
// build on each other.
class CLevelMeterInstanceTest : public testing::Test {
protected:
  void SetUp() override {
    static const bool registered = [] {
      audiolinktest::registerAudioLinkCreators();
      destroyError(CApplication::registerCreatorTable(kAudioParamRegistryCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioCCTableCreatorTable));
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIColorCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIViewCreatorTable));
      return true;
    }();
    (void)registered;
    appData_ = std::make_unique<decltest::CPrivateAppData>();
    // The shared tree root is global. It is put aside and cleared so that the application started
    // here sets up its own, and TearDown puts the old one back.
    savedShared_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(nullptr);
    CApplication::setCreatorTables(kNoTables);
    // The resource table has to be in place before startApplication, which works from these
    // documents.
    CApplication::setResourceTable(gTestUIVizInstanceDocuments);
    CError* error = startApplication();
    ASSERT_EQ(error, nullptr) << decltest::takeLines(error);
    shared_ = CObject::getSharedTreeRoot();
    CMainLoop::setMain(&loop_);
  }

  // gtest also calls this after a fatal failure in SetUp, hence the null checks. The editor goes
  // first because it holds a raw pointer to the wrapper's root. Work posted by its release then
  // runs while the wrapper and the loop still exist, and only after that are the wrapper, the
  // application and the shared tree taken down.
  void TearDown() override {
    if (editor_ != nullptr)
      editor_->releaseObject();
    loop_.runPosted();
    wrapper_.reset();
    CMainLoop::setMain(nullptr);
    stopApplication();
    if (shared_ != nullptr)
      shared_->releaseObject();
    CObject::setSharedTreeRoot(savedShared_);
    CApplication::setCreatorTables(nullptr);
    CApplication::setResourceTable(nullptr);
    appData_.reset();
  }

  // Timers fire first, so whatever their callbacks post is run in the same call.
  void drain() {
    loop_.fireTimers();
    loop_.runPosted();
  }

  std::unique_ptr<decltest::CPrivateAppData> appData_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  test::CScriptedMainLoop loop_;
  std::unique_ptr<CHostless> wrapper_;
  CObject* editor_ = nullptr;
};

TEST_F(CLevelMeterInstanceTest, AMeterShowsTheLevelOfASineTheInstanceMeasures) {
  wrapper_ = std::make_unique<CHostless>();
  ASSERT_EQ(decltest::takeLines(wrapper_->init()), "");
  wrapper_->completeInit();
  wrapper_->setSampleFormats(true, false, true, false, true, false);
  // One input and one output channel, matching the arrays of one pointer each that are passed to
  // processBlock.
  wrapper_->setChannelCounts(1, 1, 0);
  wrapper_->setSampleRate(44100.0);
  wrapper_->startProcessing();

  // The editor: client, exchange and a meter beside its scale ruler.
  editor_ = CObject::create();
  // The editor is a tree of its own. The pointer set next is its tie to the instance, so the
  // wrapper must outlive it.
  editor_->makeTreeRoot(new CEventListenerRegistry());
  ASSERT_EQ(editor_->setAttrPointer(CString("BaseConnectorRootPtr"), wrapper_->getRoot()), nullptr);
  CObject* ui = nullptr;
  ASSERT_EQ(editor_->addChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
  // The connector, the client and the exchange are made in this order because each is named in the
  // attributes of the next.
  auto* connector =
      collectortest::addChild<CObject>(ui, "other:param-interface-client-connector-uni", "connector");
  ASSERT_EQ(collectortest::initWith(connector, {{"timer-tag", "core:timer"},
                                                {"base-connector", "plugin.interface-base-connector"},
                                                {"fps", "30"}}),
            "");
  auto* client =
      collectortest::addChild<CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client");
  ASSERT_EQ(collectortest::initWith(client, {{"client-connector", "^connector"}}), "");
  auto* shared = collectortest::addChild<CObject>(ui, "ui:window-shared-data", "window-shared-data");
  ASSERT_EQ(collectortest::initWith(shared, {}), "");
  auto* exchange = collectortest::addChild<CVizExchange>(ui, "ui:viz-exchange", "viz-exchange");
  ASSERT_EQ(
      collectortest::initWith(
          exchange, {{"timer-tag", "core:timer"}, {"interface-client", "^interface-client"}, {"fps", "30"}}),
      "");
  // The root view only looks its palette up.
  collectortest::addChild<CObject>(ui, "ui:dynamic-palette", "palette");
  auto* root = collectortest::addChild<CView>(ui, "ui:view", "root");
  ASSERT_EQ(collectortest::initWith(root, {{"is-root-view", "true"}}), "");
  auto* range = collectortest::addChild<CMinMax>(root, "ui:min-max", "range");
  ASSERT_EQ(collectortest::initWith(range, {{"min", "-60"}, {"max", "6"}}), "");
  // The ruler and the meter name each other, so one of them has to be initialised before the other
  // exists; the ruler's init passes without the meter.
  auto* ruler = collectortest::addChild<CRuler>(root, "ui:ruler", "scale");
  ASSERT_EQ(collectortest::initWith(ruler, {{"ruled-view", "^.meter"},
                                            {"min-max", "^.range"},
                                            {"hairline-lengths", "4 5 6 8"},
                                            {"placement", "left"}}),
            "");
  // The meter is initialised in separate steps, because its listener has to be there before
  // initChilds.
  auto* meter = collectortest::addChild<CLevelMeter>(root, "ui:level-meter", "meter");
  for (const auto& [name, value] : audiolinktest::Attrs{{"min-max", "^.range"},
                                                        {"ruler-scale", "^.scale"},
                                                        {"is-vertical", "true"},
                                                        {"lamp-size", "4"},
                                                        {"is-update-ruler-scale", "true"},
                                                        {"combo-mode", "max"},
                                                        {"combo-mode-peak", "max"}})
    ASSERT_EQ(meter->setAttrText(CString(name), CString(value)), nullptr);
  ASSERT_EQ(decltest::takeLines(meter->init()), "");
  ASSERT_EQ(decltest::takeLines(meter->initAttrs()), "");
  auto* listener = collectortest::addChild<CLevelMeterListener>(meter, "ui:level-meter-listener", "listener");
  ASSERT_EQ(collectortest::initWith(listener, {{"viz-name", "plugin.modMain.modMeterOut"}}), "");
  ASSERT_EQ(decltest::takeLines(meter->initChilds()), "");
  drain();

  // One second of a 1 kHz sine of amplitude 0.5 in blocks of 441 samples.
  std::vector<f64> in(441);
  std::vector<f64> out(441);
  void* inputs[] = {in.data()};
  void* outputs[] = {out.data()};
  // Counts samples across all blocks, so the sine goes on without a phase jump at block borders;
  // 100 blocks of 441 make 44100 samples.
  u64 t = 0;
  // The exchange fetches at most 30 times a second: its clock steps 40 ms per fetch.
  const u64 start = monotonicRawNanoseconds();
  u64 fetches = 0;
  for (int block = 0; block < 100; ++block) {
    for (f64& x : in)
      x = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<f64>(t++) / 44100.0);
    wrapper_->processBlock(inputs, outputs, 441);
    // Fetches after blocks 2, 5 and so on up to 98, that is 33 times. The clock value is passed
    // in, so the 40 ms steps exceed the 33.3 ms interval however fast the loop really runs.
    if (block % 3 == 2) {
      exchange->tick(start + ++fetches * 40'000'000ull);
      drain();
    }
  }
  // Block 99 comes after the last fetch in the loop, so one more tick is needed to bring in its
  // records.
  exchange->tick(start + ++fetches * 40'000'000ull);
  drain();

  // The analysis reports the RMS of the sine: 0.5 / sqrt(2), -9.03 dB.
  ASSERT_EQ(listener->getChannelCount(), 1);
  // Starts far below the expected level, so a call that leaves it untouched cannot pass the
  // comparison.
  f64 level = -300.0;
  ASSERT_TRUE(listener->getChannelLevel(0, false, level));
  EXPECT_NEAR(level, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.2);

  // Left, top, right and bottom. The ruler's area below spans the same heights and ends at 10,
  // where the meter begins.
  const f64 area[4] = {10, 20, 20, 202};
  ASSERT_EQ(decltest::takeLines(meter->handleViewAreaUpdate(area, area)), "");
  const f64 rulerArea[4] = {0, 20, 10, 202};
  ASSERT_EQ(decltest::takeLines(ruler->handleViewAreaUpdate(rulerArea, rulerArea)), "");
  // Fills the draw items that are read below, so it must come after both areas are set.
  ASSERT_TRUE(meter->prepareDraw());
  // The fully lit run ends at the lamp holding the level.
  const CLevelMeter::CLampSpan span = meter->getLampSpan(level, -60.0);
  // Starts below any real position. If no lamp is fully lit it stays at 1e9 and the last
  // comparison fails.
  f64 litTop = 1e9;
  // Lamps at partial opacity or without a slot of their own are passed over. y grows downwards, so
  // the smallest top edge belongs to the highest lit lamp.
  for (const CLevelMeterDrawItem& item : meter->getDrawItems())
    if (item.hasOwnSlot && item.opacity == 1.0)
      litTop = std::min(litTop, item.rect[1]);
  // Lamps are 4 high and stack up from the bottom edge at 202; a last of 30, for example, would
  // put the top at 82.
  EXPECT_DOUBLE_EQ(litTop, 202.0 - (span.last) * 4.0);
  wrapper_->stopProcessing();
}

} // namespace
} // namespace kel
