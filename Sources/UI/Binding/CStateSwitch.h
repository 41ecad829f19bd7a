#pragma once
// CStateSwitch (creator tag "ui:state-switch"): sets attributes of other
// objects, or replaces objects, according to parameter values. Each
// "ui:state-data" child (found depth first) declares a state: a condition
// ("if"), the attributes it copies ("state-attrs": names of its own
// attributes, single-blank separated) onto objects ("state-target": paths
// relative to the switch), and optionally a run-time template ("state-tag")
// from which every object of the switch's "target" is made anew. Declarations
// without "if" together make the default state, applied when no other holds.
// On every change of a parameter the conditions read, all states are
// evaluated and each one that holds is applied, in declaration order.
//
// Conditions: groups separated by '|' (any holds), conditions by '&' (all
// hold); a condition is "bridge[element] = v1 v2 ..." (the value, rounded
// half away from zero, is one of the integers) or negated with "!=" or a '!'
// before the values. Without "bridge =", the switch's "bridge" is meant (or,
// with "is-simple-value", its own simple-mode ui-param). Values are decimal,
// 0x.., # or $ hexadecimal, with an optional '-'. Doubled operators count
// once. Each bridge named gets a child ui-param "ui-param-dynamic" (bridge
// full name, "element" from the switch, "group-selector" copied); a bridge
// must be named by its full name for the evaluation to find its ui-param (a
// condition whose ui-param is not found is logged and counts as holding).
//
// Ownership: owns its states and target list; the ui-params are children.
// Threads: user-interface thread only.

#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

#include <memory>
#include <vector>

namespace kel {

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
  static constexpr const char* kSimpleValueKey = "*simple-value*";

  struct CCondition {
    CString bridge;
    i32 elementIndex = 0;
    bool negated = false;
    std::vector<i32> values;
  };
  struct CGroup {
    std::vector<CCondition> conditions;
  };
  struct CExpression {
    std::vector<CGroup> groups;
  };
  struct CState {
    CExpression expression;
    // "state-target" text -> attribute name -> value.
    CTreeMap<CString, CAttrMap> attributeSets;
    CString tag;
  };

  CStateSwitch() = default;
  ~CStateSwitch() override;

  [[nodiscard]] CError* initChilds() override;
  void setSingleUIParam(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 offset, i32 count) override;

  [[nodiscard]] CError* registerState(CObject* object);
  [[nodiscard]] CError* buildExpression(const CString& text, CExpression& expression);
  [[nodiscard]] CError* attachBridge(const CString& name);
  [[nodiscard]] CError* updateStates(bool forced);
  bool evaluateExpression(const CExpression& expression);
  [[nodiscard]] CError* applyState(CState& state);
  [[nodiscard]] CError* setStateTag(const CString& tag);

  const std::vector<std::unique_ptr<CState>>& getStates() const noexcept { return states_; }
  const CState& getDefaultState() const noexcept { return defaultState_; }
  const CString& getDefaultBridge() const noexcept { return defaultBridge_; }
  void setDefaultBridge(const CString& name) { defaultBridge_ = name; }

private:
  CString defaultBridge_;
  CState defaultState_;
  CString currentTag_;
  std::vector<std::unique_ptr<CState>> states_;
  std::vector<CString> targets_;
  CTreeMap<CString, CUIParam*> uiParams_;
  bool isComplete_ = false;
};

} // namespace kel
