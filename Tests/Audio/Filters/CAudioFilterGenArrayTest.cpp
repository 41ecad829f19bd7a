#include "Audio/Filters/CAudioFilterGenArray.h"

#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Support/CAudioFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kel {
namespace {

using filtertest::CFilterTree;
using filtertest::CSettings;

class CAudioFilterGenArrayTest : public testing::Test {
protected:
  void SetUp() override {
    flt_ = tree_.make("core:object", "flt");
    lp_ = tree_.make<CAudioFilterGen>("audio:fltgen-lphp1", "lp1", {{"type", "0"}}, flt_);
    hp_ = tree_.make<CAudioFilterGen>("audio:fltgen-lphp1", "hp1", {{"type", "1"}}, flt_);
    bypass_ = tree_.make<CAudioFilterGen>("audio:fltgen-bypass", "bypass", {}, flt_);
  }

  // Makes the container, its items, then runs its last stage again now that
  // the items exist (the loader runs it after the children).
  template <class T>
  T* withItems(const char* tag, const char* itemTag, const std::vector<filtertest::CAttrList>& items) {
    T* container = tree_.make<T>(tag, "container");
    for (std::size_t i = 0; i < items.size(); ++i)
      tree_.make(itemTag, ("item" + std::to_string(i)).c_str(), items[i], container);
    EXPECT_EQ(container->initChilds(), nullptr);
    return container;
  }

  CFilterTree tree_;
  CObject* flt_ = nullptr;
  CAudioFilterGen* lp_ = nullptr;
  CAudioFilterGen* hp_ = nullptr;
  CAudioFilterGen* bypass_ = nullptr;
  CTALVOContext context_;
};

TEST_F(CAudioFilterGenArrayTest, ItemsFillTheirSlotsAndLaterItemsWin) {
  auto* array = withItems<CAudioFilterGenArray>("audio:fltgen-array", "audio:fltgen-array-item",
                                                {{{"fltgen", "flt.bypass"}, {"index", "0"}},
                                                 {{"fltgen", "flt.lp1"}, {"index", "1"}},
                                                 {{"fltgen", "flt.lp1"}, {"index", "-1"}},
                                                 {{"fltgen", "flt.hp1"}, {"index", "3"}},
                                                 {{"fltgen", "flt.hp1"}, {"index", "1"}}});
  EXPECT_EQ(array->getItemCount(), 4);
  struct Case {
    i32 index;
    CAudioFilterGen* gen;
  };
  for (const Case& c : {Case{-1, nullptr}, Case{0, bypass_}, Case{1, hp_}, Case{2, nullptr}, Case{3, hp_},
                        Case{4, nullptr}}) {
    EXPECT_EQ(array->getGen(c.index), c.gen) << c.index;
  }
  CSettings s{{"freq", 1000.0}};
  CAudioFilterGenResultList list;
  array->getGen(0)->addToChain(&list, &s.settings, &context_, 48000.0);
  EXPECT_EQ(list.count(), 0);
}

TEST_F(CAudioFilterGenArrayTest, ItemsAreCheckedWhenTheyAreMade) {
  auto* array = tree_.make<CAudioFilterGenArray>("audio:fltgen-array", "array");
  const std::string invalidParent = tree_.failure("audio:fltgen-array-item", {{"fltgen", "flt.lp1"}});
  EXPECT_EQ(invalidParent, "CAudioFilterGenArray class parent expected.");
  EXPECT_EQ(tree_.failure("audio:fltgen-array-item", {}, array),
            "Object name attribute 'fltgen' cannot be empty at array.bad.");
  EXPECT_NE(tree_.failure("audio:fltgen-array-item", {{"fltgen", "flt.none"}}, array).find("non-existent"),
            std::string::npos);
  EXPECT_NE(tree_.failure("audio:fltgen-array-item", {{"fltgen", "flt"}}, array).find("incompatible type"),
            std::string::npos);
  EXPECT_NE(tree_.failure("audio:fltgen-serial-item", {{"fltgen", "flt"}}).find("incompatible type"),
            std::string::npos);
}

TEST_F(CAudioFilterGenArrayTest, SerialItemsAdjustTheSettingsByPosition) {
  auto* serial =
      withItems<CAudioFilterSerialGen>("audio:fltgen-serial", "audio:fltgen-serial-item",
                                       {{{"fltgen", "flt.lp1"}, {"adjust", "1,2.0"}},
                                        {{"fltgen", "flt.lp1"}, {"adjust", "1.0,,0.5"}},
                                        {{"fltgen", "flt.lp1"}, {"adjust", "x"}, {"adjust-pow", "1,0.5"}},
                                        {{"fltgen", "flt.bypass"}}});
  ASSERT_EQ(serial->getItemCount(), 4);
  CSettings s{{"gain", 4.0}, {"freq", 3000.0}};
  CAudioFilterGenResultList list;
  serial->addToChain(&list, &s.settings, &context_, 96000.0);
  ASSERT_EQ(list.count(), 3);
  // What each item saw as "freq", the second value: 6000; 1500 (the empty
  // part is skipped, so 0.5 is the second adjustment); 3000^0.5 (an unparsed
  // adjust part counts as 1).
  const f64 seen[3] = {6000.0, 1500.0, std::sqrt(3000.0)};
  for (int i = 0; i < 3; ++i) {
    CSettings direct{{"freq", seen[i]}};
    CAudioFilterGenResultList one;
    lp_->addToChain(&one, &direct.settings, nullptr, 96000.0);
    EXPECT_DOUBLE_EQ(list[i]->first[0], one[0]->first[0]) << i;
  }
  EXPECT_NE(list[0]->kernelSet, nullptr);
}

TEST_F(CAudioFilterGenArrayTest, SerialChainsOfTwoAppendTwoAndWithoutContextCarryNoKernelSet) {
  auto* serial = withItems<CAudioFilterSerialGen>("audio:fltgen-serial", "audio:fltgen-serial-item",
                                                  {{{"fltgen", "flt.lp1"}}, {{"fltgen", "flt.hp1"}}});
  CSettings s{{"freq", 500.0}};
  CAudioFilterGenResultList list;
  serial->addToChain(&list, &s.settings, nullptr, 48000.0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list[0]->kernelSet, nullptr);
  EXPECT_EQ(list[1]->kernelSet, nullptr);
  EXPECT_EQ(context_.findWorkspace(CTALVOFilterWorkspace::kId), nullptr);
  list.deleteResults();
  serial->addToChain(&list, &s.settings, &context_, 48000.0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_STREQ(list[0]->kernelSet->process->name, "TALVO_fltlp1");
  EXPECT_STREQ(list[1]->kernelSet->process->name, "TALVO_flthp1");
}

// The kernel sets by filter kind: one per kind and context, shared by the generators.
TEST_F(CAudioFilterGenArrayTest, EachFilterKindHasItsKernelSet) {
  struct Case {
    const char* tag;
    filtertest::CAttrList attrs;
    u32 kind;
    const char* setup;
    const char* update;
    const char* process;
    u32 stateBytes;
  };
  const Case cases[] = {
      {"audio:fltgen-hbf",
       {{"a", "0.1"}, {"b", "0.2"}},
       1,
       "TALVO_flthbf2i",
       "TALVO_flthbf2i",
       "TALVO_flthbf2",
       160},
      {"audio:fltgen-hbf",
       {{"a", "1,2,3,4,5,6,7,8"}, {"b", "1,2,3,4,5,6,7,8"}},
       8,
       "TALVO_flthbf16i",
       "TALVO_flthbf16i",
       "TALVO_flthbf16",
       720},
      {"audio:fltgen-lphp1", {{"type", "0"}}, 9, "TALVO_fltlphp1i", "TALVO_fltlphp1u", "TALVO_fltlp1", 128},
      {"audio:fltgen-lphp1", {{"type", "1"}}, 10, "TALVO_fltlphp1i", "TALVO_fltlphp1u", "TALVO_flthp1", 128},
      {"audio:fltgen-lphp1", {{"type", "2"}}, 16, "TALVO_fltlphp1i", "TALVO_fltlphp1u", "TALVO_flthp1g", 128},
      {"audio:fltgen-magnus",
       {{"type", "3"}},
       11,
       "TALVO_fltbiqi",
       "TALVO_fltbiqu",
       "TALVO_fltbiqcommon",
       224},
      {"audio:fltgen-rbj", {{"type", "1"}}, 13, "TALVO_fltbiqi", "TALVO_fltbiqu", "TALVO_fltbiqhp", 224},
      {"audio:fltgen-rbj", {{"type", "3"}}, 14, "TALVO_fltbiqi", "TALVO_fltbiqu", "TALVO_fltbiqbp", 224},
      {"audio:fltgen-rbj", {{"type", "4"}}, 15, "TALVO_fltbiqi", "TALVO_fltbiqu", "TALVO_fltbiqnotch", 224},
  };
  CSettings s{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.process);
    auto* gen = tree_.make<CAudioFilterGen>(c.tag, "gen", c.attrs);
    CAudioFilterGenResultList list;
    gen->addToChain(&list, &s.settings, &context_, 48000.0);
    ASSERT_EQ(list.count(), 1);
    const CTALVOFilterKernelSet* set = list[0]->kernelSet;
    EXPECT_EQ(set, CTALVOFilterWorkspace::get(&context_)->getKernelSet(c.kind));
    EXPECT_STREQ(set->setup->name, c.setup);
    EXPECT_STREQ(set->update->name, c.update);
    EXPECT_STREQ(set->process->name, c.process);
    EXPECT_EQ(set->setup->argCount, 2u);
    EXPECT_EQ(set->process->argCount, 3u);
    EXPECT_EQ(set->process->writtenMask, 3u);
    EXPECT_EQ(set->stateBytes, c.stateBytes);
    gen->releaseObject();
  }
}

} // namespace
} // namespace kel
