// Level-meter listeners fed by meter records that an audio-side instance
// posts and the visualisation exchange fetches through the interface
// client: channel and band placement, combination, groups, expiry, freezing
// and the failures of initialisation.

#include "CLevelMeterTestSupport.h"

#include "Platform/CMonotonicClock.h"

#include <cmath>

namespace kel {
namespace {

using metertest::CMeterRecord;
using metertest::CRecordingOwner;

constexpr const char* kInputMeter = "plugin.modMain.modMeterIn";

class CLevelMeterListenerTest : public metertest::CMeterTest {
protected:
  // An owner "meter" with one listener of kInputMeter; ownerAttrs and
  // listenerAttrs add to the defaults.
  CRecordingOwner* meter(audiolinktest::Attrs ownerAttrs, audiolinktest::Attrs listenerAttrs,
                         const std::vector<const char*>* channelList = nullptr) {
    auto* owner = collectortest::addChild<CRecordingOwner>(ui_, "test:meter-owner", "meter");
    // The defaults go behind the caller's entries and are set in that order, so a combo-mode
    // passed in ownerAttrs would be overwritten with sum. Tests that need other modes build their
    // owner themselves.
    ownerAttrs.emplace_back("combo-mode", "sum");
    ownerAttrs.emplace_back("combo-mode-peak", "max");
    for (const auto& [name, value] : ownerAttrs)
      EXPECT_EQ(owner->setAttrText(CString(name), CString(value)), nullptr);
    EXPECT_EQ(owner->init(), nullptr);
    EXPECT_EQ(owner->initAttrs(), nullptr);
    // A null list leaves channel routing off, so a record's channel number is its slot. With a
    // list, both value lists must hang beneath the owner, because the attributes name them by
    // paths relative to it.
    if (channelList != nullptr) {
      valueList(owner, "channels", *channelList);
      valueList(owner, "labels", {});
      EXPECT_EQ(owner->setAttrText(CString("use-channel-routing"), CString("true")), nullptr);
      EXPECT_EQ(owner->setAttrText(CString("audio-channels-list"), CString(".channels")), nullptr);
      EXPECT_EQ(owner->setAttrText(CString("audio-in-channel-labels"), CString(".labels")), nullptr);
    }
    listenerAttrs.emplace_back("viz-name", kInputMeter);
    listenerAttrs.emplace_back("interval-timer-tag", "core:object");
    // The listener is put beneath the owner before initChilds, so that it is there when the owner
    // initialises its children.
    listener_ = stage<CLevelMeterListener>(owner, "ui:level-meter-listener", "listener", listenerAttrs);
    EXPECT_EQ(owner->initChilds(), nullptr);
    // Calls made during the setup are dropped; the tests compare only what their own records
    // cause.
    owner->calls.clear();
    return owner;
  }

  // The listener of the latest meter() call. A loop that releases its owner has to call meter()
  // again before it reads this pointer.
  CLevelMeterListener* listener_ = nullptr;
};

// Where a record lands: displayed channel and band, or nowhere.
TEST_F(CLevelMeterListenerTest, RecordsLandInTheirDisplayedChannelAndBand) {
  // Entries count from one and record channels from zero: "2" stands at index 1 and takes channel
  // 1. The entry ":" is the character ten places after "0", which matches channel 9 landing at
  // index 2.
  const std::vector<const char*> routed = {"1", "2", ":"};
  struct Case {
    const char* what;
    const std::vector<const char*>* channels;
    const char* acceptedBand; // null: every band
    CMeterRecord record;
    i32 channel; // -1: dropped
    // Read only for records that are taken. It is the band as displayed, so an accepted band 2 is
    // expected at index 0.
    i32 band;
  } cases[] = {
      {"channel 9 through the list", &routed, nullptr, {9, 0, 0.5, 0.5}, 2, 0},
      {"channel 1 through the list", &routed, nullptr, {1, 0, 0.5, 0.5}, 1, 0},
      {"channel 4 is not listed", &routed, nullptr, {4, 0, 0.5, 0.5}, -1, 0},
      {"no list: channel 3 is slot 3", nullptr, nullptr, {3, 0, 0.5, 0.5}, 3, 0},
      {"accepted band 2 takes band 2 as band 0", nullptr, "2", {0, 2, 0.5, 0.5}, 0, 0},
      {"accepted band 2 drops band 1", nullptr, "2", {0, 1, 0.5, 0.5}, -1, 0},
      {"every band: band 3 stays band 3", nullptr, nullptr, {0, 3, 0.5, 0.5}, 0, 3},
      {"a band past the bound", nullptr, nullptr, {0, 1u << 30, 0.5, 0.5}, -1, 0},
      {"the all-channels mark", nullptr, nullptr, {0xFFFFFFFFu, 0, 0.5, 0.5}, -1, 0},
      {"the all-channels mark through the list", &routed, nullptr, {0xFFFFFFFFu, 0, 0.5, 0.5}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audiolinktest::Attrs ownerAttrs;
    if (c.acceptedBand != nullptr)
      ownerAttrs.emplace_back("accept-single-band", c.acceptedBand);
    CRecordingOwner* owner = meter(ownerAttrs, {}, c.channels);
    post(kInputMeter, {c.record});
    // A dropped record leaves no trace: the combined level stays at the floor of -300 dB and the
    // owner hears nothing, not even a count call.
    if (c.channel < 0) {
      EXPECT_EQ(listener_->getCombinedChannelLevel(false, 0), -300.0);
      EXPECT_TRUE(owner->calls.empty());
    } else {
      f64 db = 0.0;
      ASSERT_TRUE(listener_->getChannelLevel(c.channel, false, db));
      // Records carry linear values and the listener answers in dB: 20 * log10(0.5) = -6.0206.
      EXPECT_NEAR(db, -6.0206, 1e-4);
      // The band arrays are indexed next, so the test has to stop here if the count did not grow
      // past the expected band.
      ASSERT_GT(listener_->getBandCount(), c.band);
      EXPECT_EQ(listener_->bandLevel[c.band], 0.5);
      EXPECT_EQ(listener_->bandReceived[c.band], 1);
      // Taking band 3 also creates bands 0 to 2, which must not count as received.
      for (i32 b = 0; b < c.band; ++b)
        EXPECT_EQ(listener_->bandReceived[b], 0) << "band " << b;
      ASSERT_GE(owner->calls.size(), 3u);
      EXPECT_EQ(owner->calls.back(), "refresh");
    }
    owner->releaseObject();
  }
}

// One channel with two bands, combined by the owner's modes.
TEST_F(CLevelMeterListenerTest, BandsCombineByTheOwnersModes) {
  struct Case {
    const char* mode;
    f64 a, b;
    f64 level;
  } cases[] = {
      {"rms", 0.5, 0.5, 0.5},   {"sum", 0.5, 0.5, 1.0}, {"avg", 0.5, 0.25, 0.375},
      {"max", 0.5, 0.25, 0.5}, {"min", 0.5, 0.25, 0.25}, {"rms", 0.5, 0.25, std::sqrt(0.15625)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto* owner = collectortest::addChild<CRecordingOwner>(ui_, "test:meter-owner", "meter");
    listener_ = nullptr;
    // The peak mode is min in every case while the level mode varies. With 0.5 and 0.25 under avg,
    // the level is 0.375 and the peak 0.25, so using one mode for both would show.
    ASSERT_EQ(collectortest::initWith(owner, {{"combo-mode", c.mode}, {"combo-mode-peak", "min"}}), "");
    listener_ = stage<CLevelMeterListener>(owner, "ui:level-meter-listener", "listener", {{"viz-name", kInputMeter}});
    // initOwner reads the modes and attaches the listeners, so it has to follow the staging of the
    // listener.
    ASSERT_EQ(owner->initOwner(owner), nullptr);
    // Each record has equal level and peak, so any difference between the two results comes from
    // the combination. For rms with 0.5 and 0.25 that is sqrt((0.25 + 0.0625) / 2) =
    // sqrt(0.15625), about 0.395.
    post(kInputMeter, {{0, 0, c.a, c.a}, {0, 1, c.b, c.b}});
    f64 peak = 0.0, level = 0.0;
    ASSERT_TRUE(listener_->computeChannelValues(0, peak, level));
    EXPECT_DOUBLE_EQ(level, c.level);
    EXPECT_DOUBLE_EQ(peak, std::min(c.a, c.b));
    f64 db = 0.0;
    ASSERT_TRUE(listener_->getChannelLevel(0, false, db));
    // Bands are combined as linear values and converted afterwards: a sum of 1.0 reads 0 dB,
    // whereas adding the two dB values would give about -12.
    EXPECT_NEAR(db, 20.0 * std::log10(c.level), 1e-9);
    owner->releaseObject();
  }
}

TEST_F(CLevelMeterListenerTest, ANewBandGrowsEveryBandArrayAndReadsSilenceUntilItsOwnRecord) {
  // Starting from a single band makes the record of band 3 force the growth, from 1 to 4.
  CRecordingOwner* owner = meter({}, {{"init-band-count", "1"}});
  EXPECT_EQ(listener_->getBandCount(), 1);
  post(kInputMeter, {{0, 3, 0.5, 0.5}});
  EXPECT_EQ(listener_->getBandCount(), 4);
  // The time array is indexed by band like the level and received arrays, so it has to grow along
  // with them.
  EXPECT_EQ(listener_->bandTime.count(), 4);
  for (i32 b = 0; b < 3; ++b) {
    EXPECT_EQ(CLevelMeterListener::toDb(listener_->bandLevel[b]), -300.0);
    EXPECT_EQ(listener_->bandReceived[b], 0);
  }
  EXPECT_EQ(listener_->bandLevel[3], 0.5);
  // The record was taken by channel 0, then band 3 was announced.
  EXPECT_EQ(owner->calls, (std::vector<std::string>{"count 0", "channel 0 0 0.000000", "band 0 3 0.000000", "refresh"}));
  // Only a new count asks the owner to rebuild its geometry: not a record of
  // a known band, nor a reset that leaves the count where it was.
  owner->dirty = 0;
  // Band 2 gets its first record here, but it already exists among the four bands, so the geometry
  // stays valid.
  post(kInputMeter, {{0, 2, 0.5, 0.5}});
  EXPECT_EQ(owner->dirty, 0);
  // The counter is cleared after this call, so that only the reset is measured. The reset must
  // then keep four bands although init-band-count is 1.
  listener_->setBandCount(4, true);
  owner->dirty = 0;
  listener_->resetMeter();
  EXPECT_EQ(listener_->getBandCount(), 4);
  EXPECT_EQ(owner->dirty, 0);
  listener_->setBandCount(6, false);
  EXPECT_EQ(owner->dirty, 1);
}

TEST_F(CLevelMeterListenerTest, RecordsOfAnotherGroupShowOnlyWhenTheOwnerShowsAllChannels) {
  struct Case {
    const char* showAll;
    const char* ignore;
    bool taken;
  } cases[] = {{"false", "false", false}, {"true", "false", true}, {"true", "true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("show all ") + c.showAll + ", ignore " + c.ignore);
    CRecordingOwner* owner = meter({{"show-all", c.showAll}}, {{"is-ignore-all-channel-meters", c.ignore}});
    // The fifth field is the record's group, here one that the listener has not selected. The
    // owner's show-all lets it in, unless the listener's own is-ignore-all-channel-meters is set,
    // which wins when both are true.
    post(kInputMeter, {{0, 0, 0.5, 0.5, 1}});
    f64 db = 0.0;
    EXPECT_EQ(listener_->getChannelLevel(0, false, db), c.taken);
    owner->releaseObject();
  }
}

// Records of another group than the selector's are dropped until the
// selector moves to their group.
TEST_F(CLevelMeterListenerTest, TheSelectedGroupIsTheGroupSelectors) {
  // The selector is staged first, so that the path ui.groupsel names an existing object when the
  // listener is initialised.
  auto* selector = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel", {});
  meter({}, {{"group-selector", "ui.groupsel"}});
  post(kInputMeter, {{0, 0, 0.5, 0.5, 2}});
  f64 db = 0.0;
  EXPECT_FALSE(listener_->getChannelLevel(0, false, db));
  // The listener follows the selector without being initialised again; the next record of group 2
  // is taken.
  ASSERT_EQ(selector->setSelectedGroup(2), nullptr);
  EXPECT_EQ(listener_->getSelectedGroup(), 2);
  post(kInputMeter, {{0, 0, 0.5, 0.5, 2}});
  EXPECT_TRUE(listener_->getChannelLevel(0, false, db));
}

// Timer ticks every timeout: a silenced meter loses its bands, then its
// channels, between one and two timeouts after the last record.
TEST_F(CLevelMeterListenerTest, ASilencedMeterFallsToTheFloorWithinTwoTimeouts) {
  CRecordingOwner* owner = meter({}, {{"inactive-timeout", "0.35"}, {"init-band-count", "1"}});
  ASSERT_NE(listener_->getTimer(), nullptr);
  // The timer's interval equals the timeout, which gives the bound tested below: a record can just
  // miss one tick and then waits for the next.
  EXPECT_DOUBLE_EQ(listener_->getTimer()->getAttrDouble("interval"), 0.35);
  advance(0.1); // the record arrives 0.1 s after the timer's phase
  post(kInputMeter, {{0, 0, 0.5, 0.5}});
  owner->calls.clear();
  f64 db = 0.0;
  f64 fell = -1.0;
  // t is the age of the record at each tick: 0.25, 0.60, 0.95 and so on. At 0.25 it is younger
  // than 0.35 and stays; at 0.60 it has expired, which lies between one and two timeouts.
  for (f64 t = 0.25; t < 1.5; t += 0.35) {
    advance(t == 0.25 ? 0.25 : 0.35);
    ASSERT_EQ(listener_->getTimer()->notifyListeners(CString("tick"), CObject::kNotifyDirect), nullptr);
    if (!listener_->getChannelLevel(0, false, db)) {
      fell = t;
      break;
    }
  }
  EXPECT_GE(fell, 0.35);
  EXPECT_LE(fell, 0.7);
  // A channel without a value still gets an answer in db: the floor is written even though the
  // call returns false.
  EXPECT_EQ(db, -300.0);
  EXPECT_EQ(listener_->getCombinedChannelLevel(false, 0), -300.0);
  // Bands first, then the reset that the expired channels bring.
  ASSERT_GE(owner->calls.size(), 2u);
  // Expiry is told through the same band call as a record, with -1 in place of the band number and
  // of the time.
  EXPECT_EQ(owner->calls[0], "band 0 -1 -1.000000");
  EXPECT_EQ(owner->calls.back(), "refresh");
}

TEST_F(CLevelMeterListenerTest, AStoppedExchangeFreezesTheValues) {
  meter({}, {{"inactive-timeout", "0.35"}});
  post(kInputMeter, {{0, 0, 0.5, 0.5}});
  exchange_->onStopViz();
  // Five seconds are many timeouts of 0.35 s, so the tick that follows would clear the channel if
  // the exchange were still running.
  advance(5.0);
  ASSERT_EQ(listener_->getTimer()->notifyListeners(CString("tick"), CObject::kNotifyDirect), nullptr);
  f64 db = 0.0;
  EXPECT_TRUE(listener_->getChannelLevel(0, false, db));
  EXPECT_NEAR(db, -6.0206, 1e-4);
}

TEST_F(CLevelMeterListenerTest, AFrozenListenerKeepsItsValuesAndResetsWhenThawed) {
  meter({}, {});
  post(kInputMeter, {{0, 0, 0.5, 0.5}});
  listener_->setFrozen(true);
  // While frozen, the listener must ignore both a new record and the exchange's clearing; either
  // would change the -6.02 dB read below.
  post(kInputMeter, {{0, 0, 0.25, 0.25}});
  exchange_->onClearClient();
  f64 db = 0.0;
  ASSERT_TRUE(listener_->getChannelLevel(0, false, db));
  EXPECT_NEAR(db, -6.0206, 1e-4);
  // Thawing brings back neither the frozen 0.5 nor the 0.25 posted meanwhile: the channel is empty
  // until the next record.
  listener_->setFrozen(false);
  EXPECT_FALSE(listener_->getChannelLevel(0, false, db));
  post(kInputMeter, {{0, 0, 0.25, 0.25}});
  ASSERT_TRUE(listener_->getChannelLevel(0, false, db));
  EXPECT_NEAR(db, -12.0412, 1e-4);
}

TEST_F(CLevelMeterListenerTest, RawModePassesRecordsStraightToTheOwner) {
  CRecordingOwner* owner = meter({}, {{"is-raw-mode", "true"}});
  post(kInputMeter, {{1, 0, 0.25, 0.5}});
  // The whole list is compared, so raw mode must make no channel, band or refresh call. The
  // record's channel 1 and its two linear values arrive unconverted.
  EXPECT_EQ(owner->calls, (std::vector<std::string>{"count 0", "raw 0 1 0.250000 0.500000"}));
}

TEST_F(CLevelMeterListenerTest, InitialisationFailsWithoutANameOrAnOwnerAndMakesNoTimerForTinyTimeouts) {
  auto* owner = collectortest::addChild<CRecordingOwner>(ui_, "test:meter-owner", "meter");
  ASSERT_EQ(collectortest::initWith(owner, {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}}), "");
  auto* nameless = collectortest::addChild<CLevelMeterListener>(owner, "ui:level-meter-listener", "a");
  EXPECT_NE(collectortest::initWith(nameless, {}).find("Visual object name is not defined."), std::string::npos);
  // This one has a name but sits beneath ui_, which is no meter owner, so the parent's type alone
  // makes it fail.
  auto* orphan = collectortest::addChild<CLevelMeterListener>(ui_, "ui:level-meter-listener", "b");
  EXPECT_NE(collectortest::initWith(orphan, {{"viz-name", kInputMeter}}).find("Incompatible type of object"),
            std::string::npos);
  auto* quiet = collectortest::addChild<CLevelMeterListener>(owner, "ui:level-meter-listener", "c");
  // A timeout of 0.01 s is no error; the listener initialises and simply gets no timer.
  EXPECT_EQ(collectortest::initWith(quiet, {{"viz-name", kInputMeter}, {"inactive-timeout", "0.01"}}), "");
  EXPECT_EQ(quiet->getTimer(), nullptr);
}

TEST_F(CLevelMeterListenerTest, OwnerModesAreNamedExactlyAndListenersAttachInChildOrder) {
  struct Case {
    const char* level;
    const char* peak;
    const char* error;
  } cases[] = {{"rms", "max", ""},
               {"Sum", "max", "Invalid combo mode."},
               {"", "max", "Invalid combo mode."},
               {"sum", "avg2", "Invalid peak combo mode."}};
  for (const Case& c : cases) {
    auto* owner = collectortest::addChild<CRecordingOwner>(ui_, "test:meter-owner", "meter");
    ASSERT_EQ(owner->setAttrText(CString("combo-mode"), CString(c.level)), nullptr);
    ASSERT_EQ(owner->setAttrText(CString("combo-mode-peak"), CString(c.peak)), nullptr);
    auto* first = stage<CLevelMeterListener>(owner, "ui:level-meter-listener", "l1", {{"viz-name", "a"}});
    // A child of another type between the listeners must be passed over and take no index, so
    // second is expected at 1.
    stage<CObject>(owner, "core:object", "caption", {});
    auto* second = stage<CLevelMeterListener>(owner, "ui:level-meter-listener", "l2", {{"viz-name", "b"}});
    const std::string error = collectortest::takeAllLines(owner->initOwner(owner));
    // Only the first line is compared, as an error may carry more lines. Without a line break,
    // find gives npos and substr keeps the whole text, so success compares as empty.
    EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << c.level << "/" << c.peak;
    if (*c.error == 0) {
      ASSERT_EQ(owner->getListenerCount(), 2);
      EXPECT_EQ(owner->getListener(0), first);
      EXPECT_EQ(owner->getListener(1), second);
      EXPECT_EQ(owner->levelMode, CLevelMeterListenerOwner::kComboRms);
    }
    owner->releaseObject();
  }
}

} // namespace
} // namespace kel
