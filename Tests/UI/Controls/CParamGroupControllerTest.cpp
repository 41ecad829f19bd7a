// The parameter group controller on the real link: copying one channel
// group's values into the selected group and resetting it, each one undo
// record titled after the groups and the section, and the bridge list taken
// from "bridge" children and other controllers.

#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Controls/CParamGroupController.h"

#include "Support/CParamControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::bindingtest {
namespace {

class CParamGroupControllerTest : public CParamControlTest {
protected:
  void SetUp() override {
    CParamControlTest::SetUp();
    selector_ = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel", {});
    // Group 2 ("Hats") differs from the defaults.
    collectortest::applyFloat(param("threshold"), 2, 0, {-30.0});
    collectortest::applyFloat(param("points"), 2, 0, {4.0, 5.0, 6.0});
    collectortest::applyFloat(param("ratio"), 2, 0, {8.0});
    drain();
  }

  // A controller whose children are (attribute, path) pairs: "bridge" or "object".
  CParamGroupController* controller(const char* name, const char* title,
                                     const std::vector<std::pair<const char*, const char*>>& children) {
    auto* c = collectortest::addChild<CParamGroupController>(ui_, "ui:param-group-controller", name);
    i32 n = 0;
    for (const auto& [attr, path] : children) {
      const std::string childName = "c" + std::to_string(n++);
      auto* child = collectortest::addChild<CObject>(c, "core:object", childName.c_str());
      EXPECT_EQ(collectortest::initWith(child, {{attr, path}}), "");
    }
    EXPECT_EQ(collectortest::initWith(c, {{"group-selector", "ui.groupsel"},
                                          {"interface-client", "ui.client"},
                                          {"title", title}}),
              "");
    return c;
  }
  void send(CParamGroupController* c, const char* event, const char* text = nullptr) {
    CAttrMap data;
    if (text != nullptr)
      data.findOrInsert(CString("text"))->value.setText(CString(text));
    ASSERT_EQ(c->runEvent(CString(event), &data), nullptr);
    drain();
  }
  void select(i32 group) {
    ASSERT_EQ(selector_->setAttrInt(CString("group-index"), group), nullptr);
    drain();
  }
  // threshold, points..., ratio of a group (a group the audio side holds no
  // values for has its defaults).
  std::vector<f64> values(i32 g) {
    std::vector<f64> out;
    for (const auto& [name, defaults] : {std::pair<const char*, std::vector<f64>>{"threshold", {-12.0}},
                                         {"points", {1.0, 2.0, 3.0}},
                                         {"ratio", {2.0}}}) {
      const std::vector<f64> v = group(name, g);
      out.insert(out.end(), v.empty() ? defaults.begin() : v.begin(), v.empty() ? defaults.end() : v.end());
    }
    return out;
  }
  std::vector<std::string> bridgePaths(CParamGroupController* c) {
    std::vector<std::string> out;
    for (i32 i = 0; i < c->getBridgeCount(); ++i)
      out.push_back(str(c->getBridgeReference(i)->getDefaultPath()));
    return out;
  }

  CParamGroupSelector* selector_ = nullptr;
};

const std::vector<f64> kDefaults = {-12.0, 1.0, 2.0, 3.0, 2.0};

// The list follows the children: an "object" child adds the other
// controller's list at its place; one referring to a controller not built
// yet adds nothing.
TEST_F(CParamGroupControllerTest, BridgeListFollowsTheChildren) {
  CParamGroupController* early = controller("early", "", {{"object", "^eq"}, {"bridge", "ui.ratio-bridge"}});
  CParamGroupController* eq =
      controller("eq", "Equalizer", {{"bridge", "ui.threshold-bridge"}, {"bridge", "ui.points-bridge"}});
  CParamGroupController* all =
      controller("all", "", {{"bridge", "ui.ratio-bridge"}, {"object", "^eq"}, {"object", "^missing"}, {"x", "y"}});
  EXPECT_EQ(bridgePaths(early), (std::vector<std::string>{"ui.ratio-bridge"}));
  EXPECT_EQ(bridgePaths(eq), (std::vector<std::string>{"ui.threshold-bridge", "ui.points-bridge"}));
  EXPECT_EQ(bridgePaths(all),
            (std::vector<std::string>{"ui.ratio-bridge", "ui.threshold-bridge", "ui.points-bridge"}));
  // A taken-over reference resolves from the other controller's child.
  EXPECT_EQ(all->getBridgeReference(1)->getOwner(), eq->getChild(0));
  EXPECT_NE(all->getBridgeReference(1)->resolve(), nullptr);
  // "group-change" is accepted and changes nothing.
  const size_t records = applied().size();
  send(all, "group-change");
  EXPECT_EQ(applied().size(), records);
}

// Copy texts as the popup list sends them: the group number after the last
// ';', counted from 1. Each copy is one record and undo takes it back.
TEST_F(CParamGroupControllerTest, CopyTakesTheNamedGroupIntoTheSelectedOne) {
  CParamGroupController* eq =
      controller("eq", "Equalizer", {{"bridge", "ui.threshold-bridge"}, {"bridge", "ui.points-bridge"}});
  CParamGroupController* all = controller("all", "", {{"object", "^eq"}, {"bridge", "ui.ratio-bridge"}});
  struct Case {
    CParamGroupController* c;
    const char* text;
    std::vector<f64> group0;
    const char* title; // nullptr: no record
  };
  const Case cases[] = {
      {eq, "Hats;3", {-30.0, 4.0, 5.0, 6.0, 2.0}, "Group Hats to Kick copy (Equalizer)"},
      {all, "Hats;3", {-30.0, 4.0, 5.0, 6.0, 8.0}, "Group Hats to Kick copy"},
      {all, "3", {-30.0, 4.0, 5.0, 6.0, 8.0}, "Group Hats to Kick copy"},
      {all, "x;y;0x3", {-30.0, 4.0, 5.0, 6.0, 8.0}, "Group Hats to Kick copy"},
      {all, "2", kDefaults, "Group Snare to Kick copy"},
      {all, "Kick;1", kDefaults, nullptr}, // onto itself
      {all, "Hats", kDefaults, nullptr},
      {all, "Hats;3;", kDefaults, nullptr},
      {all, "0", kDefaults, nullptr},
  };
  for (const Case& c : cases) {
    const size_t before = applied().size();
    send(c.c, "copy-group-from", c.text);
    EXPECT_EQ(values(0), c.group0) << c.text;
    EXPECT_EQ(values(2), (std::vector<f64>{-30.0, 4.0, 5.0, 6.0, 8.0})) << c.text;
    if (c.title == nullptr) {
      EXPECT_EQ(applied().size(), before) << c.text;
      continue;
    }
    ASSERT_EQ(applied().size(), before + 1) << c.text;
    EXPECT_EQ(applied().back(), c.title);
    undo();
    EXPECT_EQ(values(0), kDefaults) << c.text;
  }
  // Into another selected group.
  select(1);
  send(all, "copy-group-from", "Hats;3");
  EXPECT_EQ(values(1), (std::vector<f64>{-30.0, 4.0, 5.0, 6.0, 8.0}));
  EXPECT_EQ(values(0), kDefaults);
  EXPECT_EQ(applied().back(), "Group Hats to Snare copy");
}

// A reset puts the selected group's values back to their defaults; the
// section title leads the record's title with the group in parentheses.
TEST_F(CParamGroupControllerTest, ResetRestoresTheSelectedGroupsDefaults) {
  CParamGroupController* eq =
      controller("eq", "Equalizer", {{"bridge", "ui.threshold-bridge"}, {"bridge", "ui.points-bridge"}});
  CParamGroupController* all = controller("all", "", {{"object", "^eq"}, {"bridge", "ui.ratio-bridge"}});
  CParamGroupController* lost = controller("lost", "Nothing", {{"bridge", "ui.missing-bridge"}});
  select(2);
  send(eq, "reset-group");
  EXPECT_EQ(values(2), (std::vector<f64>{-12.0, 1.0, 2.0, 3.0, 8.0}));
  EXPECT_EQ(applied().back(), "Equalizer (Hats) reset");
  undo();
  EXPECT_EQ(values(2), (std::vector<f64>{-30.0, 4.0, 5.0, 6.0, 8.0}));
  send(all, "reset-group");
  EXPECT_EQ(values(2), kDefaults);
  EXPECT_EQ(applied().back(), "Group Hats reset");
  EXPECT_EQ(values(0), kDefaults);
  // Bridges that do not resolve still open and submit their (empty) record.
  takeLog();
  send(lost, "reset-group");
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"create Nothing (Hats) reset", "submit"}));
}

} // namespace
} // namespace kel::bindingtest

namespace kel::bindingtest {
namespace {

// The rows of the group controller, the knob labels and the multi-change
// panel: each adds exactly its own names to its base's tables, events with
// or without data as they are sent.
TEST(CParamControlRegistrationTest, RowsAddTheirNamesToTheirBases) {
  registerBindingCreators();
  destroyError(CApplication::registerCreatorTable(kUIViewCreatorTable));
  destroyError(CApplication::registerCreatorTable(kUIControlCreatorTable));
  struct Row {
    const char* tag;
    const char* base;
    std::vector<const char*> attrs;
    std::vector<std::pair<const char*, i32>> events; // name, kind (1: with data)
  };
  const Row rows[] = {
      {"ui:param-group-controller", "core:object", {}, {{"copy-group-from", 1}, {"group-change", 1}, {"reset-group", 0}}},
      {"ui:knob-labels", "ui:view", {}, {{"scale-values-change", 0}}},
      {"ui:multichange-display", "ui:frame-base", {"element"}, {}},
      {"ui:multichange-display-item", "ui:view", {}, {}},
  };
  for (const Row& row : rows) {
    const CCreatorRecord* made = CCreatorRegistry::find(CString(row.tag));
    const CCreatorRecord* base = CCreatorRegistry::find(CString(row.base));
    ASSERT_NE(made, nullptr) << row.tag;
    ASSERT_NE(base, nullptr) << row.base;
    EXPECT_EQ(made->classInfo->attrHandlers().count(),
              base->classInfo->attrHandlers().count() + static_cast<i32>(row.attrs.size()))
        << row.tag;
    for (const char* attr : row.attrs)
      EXPECT_NE(made->classInfo->attrHandlers().lookup(CString(attr)), nullptr) << row.tag << " " << attr;
    EXPECT_EQ(made->classInfo->eventHandlers().count(),
              base->classInfo->eventHandlers().count() + static_cast<i32>(row.events.size()))
        << row.tag;
    for (const auto& [event, kind] : row.events) {
      const auto* entry = made->classInfo->eventHandlers().lookup(CString(event));
      ASSERT_NE(entry, nullptr) << row.tag << " " << event;
      EXPECT_EQ(entry->kind, kind) << row.tag << " " << event;
    }
  }
}

} // namespace
} // namespace kel::bindingtest
