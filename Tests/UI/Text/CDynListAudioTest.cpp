// The export-slot list over a ui-param that the real link binds to an audio
// parameter, with slot names as the audio side's slot manager writes them.

#include "UI/Text/CDynListAudio.h"

#include "Audio/Viz/CAudioVizSlotManager.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Binding/CVizExchange.h"

#include "Support/CUIBindingTestSupport.h"

namespace kel::bindingtest {
namespace {

class CDynListAudioTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kDynListAudioCreatorTable));
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      return true;
    }();
    (void)done;
    CObject* colors = collectortest::addChild<CObject>(ui_, "ui:color-swatch", "colors");
    for (const auto& [index, name] : {std::pair{"0", "Blue"}, std::pair{"2", "Red"}}) {
      CObject* entry = collectortest::addChild<CObject>(colors, "core:object", (std::string("c") + index).c_str());
      EXPECT_EQ(collectortest::initWith(entry, {{"is-color", "true"}, {"index", index}, {"color", name}}), "");
    }
    EXPECT_EQ(collectortest::initWith(colors, {}), "");
    exchange_ = stage<CVizExchange>(ui_, "ui:viz-exchange", "viz-exchange",
                                    {{"timer-tag", "core:timer"}, {"interface-client", "^client"}});
    bridge("group-select"); // 0 ... 7
    instanceNumber_ = CAudioVizSlotManager::shared().takeInstanceNumber();
  }

  void TearDown() override {
    CAudioVizSlotManager::shared().setSlotNames(CTreeMap<i32, CString>(), instanceNumber_);
    CBindingTest::TearDown();
  }

  // A list whose ui-param is made before the list's children are checked,
  // as a document declares it; without withParam the ui-param is missing.
  CDynListAudioExportSlots* slots(const char* name, bool import, bool withParam, std::string* error = nullptr) {
    auto* list = collectortest::addChild<CDynListAudioExportSlots>(ui_, "ui:dynlist-audio-export-slots", name);
    EXPECT_EQ(list->setAttrText(CString("color-swatch"), CString("^colors")), nullptr);
    EXPECT_EQ(list->setAttrText(CString("is-import"), CString(import ? "true" : "false")), nullptr);
    EXPECT_EQ(list->init(), nullptr);
    if (withParam)
      uiParam(list, "ui-param-export-slot", {{"bridge", "^^group-select-bridge"}});
    CError* failed = list->initAttrs();
    if (failed == nullptr)
      failed = list->initChilds();
    const std::string lines = collectortest::takeAllLines(failed);
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    drain();
    return list;
  }

  // The audio side names slots (slot -> text) and the names travel to the
  // exchange as the "export-slot-names" payload.
  void nameSlots(const std::map<i32, const char*>& names) {
    CTreeMap<i32, CString> map;
    for (const auto& [slot, text] : names)
      map.findOrInsert(slot)->value = CString::fromUTF8(text);
    CAudioVizSlotManager::shared().setSlotNames(map, instanceNumber_);
    CWriteSeqBuffer out;
    ASSERT_EQ(CAudioVizSlotManager::shared().writeSlotNames(out), nullptr);
    std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
    out.copyTo(bytes.data());
    CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
    ASSERT_EQ(exchange_->onExportSlotNames(in), nullptr);
  }

  struct CItem {
    std::string text;
    i32 value;
    bool unavailable;
    bool operator==(const CItem&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const CItem& item) {
      return os << "{" << item.text << ", " << item.value << (item.unavailable ? ", unavailable}" : "}");
    }
  };
  static std::vector<CItem> items(CDynList* list, bool shortText = false) {
    list->setShortText(shortText);
    CStringList texts;
    list->getItems(0, texts);
    std::vector<CItem> out;
    for (i32 i = 0; i < texts.count(); ++i)
      out.push_back({texts[i].toStdString(), list->getItemValue(0, i), list->getItemFlag(0, i)});
    return out;
  }

  CVizExchange* exchange_ = nullptr;
  u32 instanceNumber_ = 0;
};

TEST_F(CDynListAudioTest, SlotsFollowTheParameterRangeAndTheAudioSideNames) {
  nameSlots({{0, "1: Kick (Low)`opt1=2`opt2=0"}, {2, "3: Bus`opt2=1"}, {4, "5: Pad`opt1=0"}});
  CDynListAudioExportSlots* exportList = slots("export", false, true);
  CDynListAudioExportSlots* importList = slots("import", true, true);
  ASSERT_TRUE(exportList->areAllParamsActive());
  using I = CItem;
  const std::vector<CItem> exported = {
      {"---", 0, false},  {"1: Kick (Low) [IMG=is.button#Color:Red]", 1, true}, {"2", 2, false},
      {"3: Bus", 3, true}, {"4", 4, false}, {"5: Pad [IMG=is.button#Color:Blue]", 5, true},
      {"6", 6, false},    {"7", 7, false},
  };
  EXPECT_EQ(items(exportList), exported);
  EXPECT_EQ(items(importList), (std::vector<I>{{"---", 0, false},
                                               {"1: Kick (Low) [IMG=is.button#Color:Red]", 1, false},
                                               {"3: Bus", 3, false},
                                               {"5: Pad [IMG=is.button#Color:Blue]", 5, false}}));
  // Short texts are the numbers, except on the import side (only named slots).
  std::vector<CItem> numbers = exported;
  for (CItem& item : numbers)
    if (item.value > 0)
      item.text = std::to_string(item.value);
  EXPECT_EQ(items(exportList, true), numbers);
  EXPECT_EQ(items(importList, true).size(), 4u);
  EXPECT_EQ(exportList->findItemByValue(0, 5), 5);
  EXPECT_EQ(importList->findItemByValue(0, 5), 3);
}

TEST_F(CDynListAudioTest, NewNamesAndValuesEmptyTheCacheAndAMissingParameterIsRefused) {
  CDynListAudioExportSlots* list = slots("export", false, true);
  const auto filledAfter = [&](auto change) {
    list->refreshItems(0);
    EXPECT_TRUE(list->hasCachedList(0));
    change();
    return list->hasCachedList(0);
  };
  EXPECT_FALSE(filledAfter([&] { nameSlots({{1, "2: Snare"}}); }));
  EXPECT_EQ(items(list)[2], (CItem{"2: Snare", 2, true}));
  EXPECT_FALSE(filledAfter([&] {
    collectortest::applyFloat(param("group-select"), 0, 0, {3.0});
    drain();
  }));
  // Unrelated audio-side traffic leaves the items alone.
  EXPECT_TRUE(filledAfter([&] {
    collectortest::applyFloat(param("threshold"), 0, 0, {-3.0});
    drain();
  }));

  // Without its ui-param the list refuses its children and lists nothing.
  std::string error;
  CDynListAudioExportSlots* bare = slots("bare", false, false, &error);
  EXPECT_NE(error.find("Required UI parameter 'ui-param-export-slot' is not attached."), std::string::npos) << error;
  EXPECT_TRUE(items(bare).empty());
}

} // namespace
} // namespace kel::bindingtest
