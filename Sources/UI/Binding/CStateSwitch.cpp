/*
 * Reads conditions declared by child objects, watches the parameters they name, and writes
 * attributes or newly made objects into the tree when a condition holds. initChilds does the
 * set-up in a fixed order: target paths, default bridge, then registerState, which fills states_
 * and defaultState_, with buildExpression parsing a condition and attachBridge making the ui-param
 * it reads. Ui-params come back through setSingleUIParam into uiParams_, keyed by bridge name.
 * After that a parameter change enters at handleSingleUIParam and runs through updateStates,
 * evaluateExpression and applyState. isComplete_ keeps changes that arrive during set-up from
 * applying half-read states.
 */
#include "UI/Binding/CStateSwitch.h"

#include "Core/CLog.h"
#include "Core/NumberText.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"

#include <cmath>
#include <string>

namespace kel {

namespace {

// The line a reference of the tree writes for an object it cannot find, with
// the switch's name after it.
void logMissingTarget(const CString& path, const CString& owner) {
  std::string line = "Target object not found: " + path.toStdString() + " (attr: target)";
  if (!owner.isEmpty())
    line += " // " + owner.toStdString();
  logMessage(line.c_str(), true);
}

bool isBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && isBlankChar(s[a]))
    ++a;
  // The bound b > a makes a text of blanks only end as an empty piece instead of running below its
  // start.
  while (b > a && isBlankChar(s[b - 1]))
    --b;
  return s.substr(a, b - a);
}

// The pieces between separators, empty pieces dropped.
std::vector<std::string> splitDropEmpty(const std::string& s, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop goes one step past the last character so that the end of the text closes the last
  // piece: "on off" gives "on" at the blank and "off" at i = 6.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      if (i > start)
        out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The pieces between single blanks, empty pieces kept.
std::vector<std::string> splitKeepEmpty(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty text still gives one empty piece here, which is why registerState tests for empty text
  // before it calls.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A whole integer of the condition language; false for anything else.
bool parseValue(const std::string& text, i32& out) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative)
    i = 1;
  // The digits are gathered unsigned, where overflow wraps modulo 2^32 instead of being undefined,
  // and the sign comes last: "-$10" gathers 16, and 0u - 16 becomes -16 in the cast.
  u32 v = 0;
  bool hex = false;
  if (i < text.size() && (text[i] == '#' || text[i] == '$')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digit after it, such as "-" or "0x", is not a number.
  if (i >= text.size())
    return false;
  for (; i < text.size(); ++i) {
    if (hex) {
      const int d = hexDigitValue(static_cast<u8>(text[i]));
      if (d < 0)
        return false;
      v = v * 16u + static_cast<u32>(d);
    } else {
      if (text[i] < '0' || text[i] > '9')
        return false;
      v = v * 10u + static_cast<u32>(text[i] - '0');
    }
  }
  out = static_cast<i32>(negative ? 0u - v : v);
  return true;
}

CString cs(const std::string& s) {
  return CString(s.c_str());
}

} // namespace

CStateSwitch::~CStateSwitch() = default;

CError* CStateSwitch::initChilds() {
  KEL_TRY(CObject::initChilds());
  targets_.clear();
  for (const std::string& path : splitDropEmpty(getAttrString("target").toStdString(), ' '))
    targets_.push_back(cs(path));
  // The default bridge has to be known before registerState runs, because buildExpression puts it
  // into conditions that name no bridge.
  defaultBridge_ = getAttrString("bridge");
  if (defaultBridge_.isEmpty() && getAttrBool("is-simple-value"))
    defaultBridge_ = CString(kSimpleValueKey);
  KEL_TRY(registerState(this));
  // From here on parameter changes may apply states. The forced call then brings the objects into
  // line with the present values without waiting for a change.
  isComplete_ = true;
  KEL_TRY(updateStates(true));
  return nullptr;
}

// Walks the subtree depth first and turns each state-data object into a state. The first error
// ends the walk, and with it initChilds.
CError* CStateSwitch::registerState(CObject* object) {
  if (CString::equals(object->getTag(), CString("ui:state-data"))) {
    const CString condition(object->getAttrString("if"));
    const CString tag(object->getAttrString("state-tag"));
    const CString target(object->getAttrString("state-target"));
    const std::string attrs = object->getAttrString("state-attrs").toStdString();
    const std::vector<std::string> names = attrs.empty() ? std::vector<std::string>() : splitKeepEmpty(attrs);
    if (names.empty() && tag.isEmpty())
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and "
                                          "state-tag are empty in %1",
                           object->getFullName());
    CAttrMap values;
    // The attributes are read off the declaration here, once, and not again when the state is
    // applied.
    for (const std::string& name : names) {
      if (name == "full-name" || name == "if" || name == "state-attrs" || name == "state-tag" ||
          name == "state-target")
        return KEL_ERROR_CTX(getFullName(), "@kelstr_CStateSwitch_registerState_ReservedStateName Reserved "
                                            "attribute name specified in state-attrs in %1",
                             object->getFullName());
      values.findOrInsert(cs(name))->value.setFromText(object->getAttrString(cs(name)));
    }
    // Declarations without a condition write into the one defaultState_, so they add up. Where two
    // of them set the same attribute for the same target text, or both give a tag, the later one
    // wins.
    CState* state = &defaultState_;
    if (!condition.isEmpty()) {
      states_.push_back(std::make_unique<CState>());
      state = states_.back().get();
      KEL_TRY(buildExpression(condition, state->expression));
    }
    if (!tag.isEmpty())
      state->tag = tag;
    // The key is the target text as written, not the objects it names: "left right" and "right
    // left" are two separate sets.
    CAttrMap& set = state->attributeSets.findOrInsert(target)->value;
    for (auto* n = values.first(); n != nullptr; n = values.next(n))
      set.findOrInsert(n->key)->value.assignValue(n->value);
  }
  // Children added meanwhile (the ui-params attachBridge makes) are visited too.
  for (i32 i = 0; i < object->getChildCount(); ++i)
    KEL_TRY(registerState(object->getChild(i)));
  return nullptr;
}

// "gain[2] != 1 2 | 5" becomes two groups. The first splits at '=' into "gain[2] !" and "1 2": the
// '!' sets negated, the bracket gives index 2, and bridge "gain" is left with the values 1 and 2.
// The second has no '=', so 5 is tested against the default bridge.
CError* CStateSwitch::buildExpression(const CString& text, CExpression& expression) {
  const std::string whole = text.toStdString();
  const std::vector<std::string> groups = splitDropEmpty(whole, '|');
  if (groups.empty())
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be "
                         "empty: '%1'",
                         text);
  for (const std::string& groupText : groups) {
    expression.groups.emplace_back();
    const std::vector<std::string> conditions = splitDropEmpty(groupText, '&');
    if (conditions.empty())
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                           cs(groupText));
    for (const std::string& conditionText : conditions) {
      CCondition condition;
      const std::vector<std::string> parts = splitDropEmpty(conditionText, '=');
      std::string bridgePart;
      std::string valuePart;
      // Empty pieces are dropped, so "gain == 3" has two parts as well, while "gain = 1 = 2" has
      // three and is refused.
      if (parts.size() == 2) {
        bridgePart = trim(parts[0]);
        valuePart = trim(parts[1]);
      } else if (parts.size() == 1) {
        if (defaultBridge_.isEmpty())
          return KEL_ERROR_CTX(getFullName(),
                               "@kelstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.");
        // The default bridge passes through the same steps below as a written one, so it may carry
        // an index of its own.
        bridgePart = defaultBridge_.toStdString();
        valuePart = trim(parts[0]);
      } else {
        return KEL_ERROR_CTX(getFullName(),
                             "@kelstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
      }
      // The split at '=' leaves the '!' of "!=" at the end of the bridge part. It has to come off
      // here, or it would become part of the bridge name.
      if (!bridgePart.empty() && bridgePart.back() == '!') {
        condition.negated = true;
        bridgePart = trim(bridgePart.substr(0, bridgePart.size() - 1));
      }
      const std::size_t open = bridgePart.find('[');
      const std::size_t close = open == std::string::npos ? std::string::npos : bridgePart.find(']', open);
      // An index that parseValue refuses counts as 0. Without a closing bracket the whole text
      // stays the bridge name.
      if (close != std::string::npos) {
        i32 index = 0;
        if (!parseValue(bridgePart.substr(open + 1, close - open - 1), index))
          index = 0;
        condition.elementIndex = index;
        bridgePart = trim(bridgePart.substr(0, open));
      }
      // Both spellings of the negation set the same flag, so "gain != !3" is negated once and not
      // turned back.
      if (!valuePart.empty() && valuePart[0] == '!') {
        condition.negated = true;
        valuePart = trim(valuePart.substr(1));
      }
      condition.bridge = cs(bridgePart);
      const std::vector<std::string> values = splitDropEmpty(valuePart, ' ');
      CGroup& group = expression.groups.back();
      if (values.empty()) {
        group.conditions.push_back(condition);
        return KEL_ERROR_CTX(getFullName(),
                             "@kelstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'",
                             cs(conditionText));
      }
      for (const std::string& piece : values) {
        if (piece[0] == '!') {
          group.conditions.push_back(condition);
          return KEL_ERROR_CTX(getFullName(),
                               "@kelstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only allowed "
                               "before the list of values: '%1'",
                               cs(valuePart));
        }
        i32 v = 0;
        const bool ok = parseValue(piece, v);
        condition.values.push_back(ok ? v : 0);
        if (!ok) {
          group.conditions.push_back(condition);
          return KEL_ERROR_CTX(getFullName(),
                               "@kelstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'",
                               cs(piece));
        }
      }
      group.conditions.push_back(condition);
      KEL_TRY(attachBridge(condition.bridge));
    }
  }
  return nullptr;
}

CError* CStateSwitch::attachBridge(const CString& name) {
  // A name already in uiParams_ needs no second child. kSimpleValueKey, which names no bridge,
  // also passes here once a ui-param without a bridge is registered, and so never reaches the tree
  // lookup below.
  if (uiParams_.lookup(name) != nullptr)
    return nullptr;
  CParamBridge* bridge = nullptr;
  KEL_TRY(findObjectChecked(bridge, name));
  CAttrMap attrs;
  attrs.findOrInsert(CString("bridge"))->value.setText(bridge->getFullName());
  attrs.findOrInsert(CString("element"))->value.setText(CString("{*/^ element}"));
  attrs.findOrInsert(CString("group-selector"))->value.setText(getAttrString("group-selector"));
  CObject* made = nullptr;
  KEL_TRY(createChild(made, CString("ui:ui-param"), CString("ui-param-dynamic"), false, &attrs, nullptr));
  return nullptr;
}

// Ui-params without a bridge share kSimpleValueKey, so a later one takes the place of an earlier
// one. The same holds for two ui-params on one bridge.
void CStateSwitch::setSingleUIParam(CUIParam* uiParam) {
  CParamBridge* bridge = uiParam->getBridge();
  const CString key = bridge != nullptr ? bridge->getFullName() : CString(kSimpleValueKey);
  uiParams_.findOrInsert(key)->value = uiParam;
}

CError* CStateSwitch::handleSingleUIParam(CUIParam*, i32, i32) {
  if (CError* error = updateStates(false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CStateSwitch::updateStates(bool forced) {
  // Changes that come in before initChilds is done are dropped; its forced call makes up for them.
  if (!isComplete_ && !forced)
    return nullptr;
  // The conditions are all judged before the first state is applied, so that what one state sets
  // cannot alter which others hold in this round.
  std::vector<CState*> holding;
  for (const auto& state : states_)
    if (evaluateExpression(state->expression))
      holding.push_back(state.get());
  if (holding.empty()) {
    if (CError* error = applyState(defaultState_))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  for (CState* state : holding)
    if (CError* error = applyState(*state))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// The first group whose conditions all hold ends the search. An expression without groups is
// false.
bool CStateSwitch::evaluateExpression(const CExpression& expression) {
  for (const CGroup& group : expression.groups) {
    bool all = true;
    for (const CCondition& condition : group.conditions) {
      CUIParam* const* found = uiParams_.lookup(condition.bridge);
      if (found == nullptr) {
        std::string line = "No UIParam for " + condition.bridge.toStdString();
        if (!getFullName().isEmpty())
          line += " // " + getFullName().toStdString();
        logMessage(line.c_str(), true);
        continue;
      }
      // The ui-param adds its own element offset to the index: with "element" at 3, a condition on
      // "gain[2]" reads element 5 of the bridge.
      const f64 v = (*found)->getPlainValue(condition.elementIndex)[0];
      // 2.5 gives 3 and -2.5 gives -3. A bare cast would cut 2.9999 down to 2 and miss the value.
      const i32 r = static_cast<i32>(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v));
      bool among = false;
      for (const i32 value : condition.values)
        among = among || value == r;
      // A plain condition fails when the value is not in the list, a negated one when it is. With
      // r = 3 and the list 1 2, the plain form fails and the negated form holds.
      if (among == condition.negated) {
        all = false;
        break;
      }
    }
    if (all)
      return true;
  }
  return false;
}

CError* CStateSwitch::applyState(CState& state) {
  // The tag goes first, because it may replace the very objects the attributes are meant for;
  // attributes set earlier would be lost with the old ones.
  if (!state.tag.isEmpty())
    KEL_TRY(setStateTag(state.tag));
  for (auto* n = state.attributeSets.first(); n != nullptr; n = state.attributeSets.next(n)) {
    for (const std::string& path : splitDropEmpty(n->key.toStdString(), ' ')) {
      CObject* target = nullptr;
      // Paths are looked up anew each time, as setStateTag may have replaced an object since. A
      // path that is not found ends the update with an error.
      KEL_TRY(findObjectChecked(target, cs(path)));
      for (auto* a = n->value.first(); a != nullptr; a = n->value.next(a))
        KEL_TRY(target->setAttrValue(a->key, a->value));
    }
  }
  return nullptr;
}

// Remakes the targets only when the tag differs from the last one applied, so repeated updates in
// the same state leave the objects alone. A state without a tag never gets here and keeps whatever
// objects are in place.
CError* CStateSwitch::setStateTag(const CString& tag) {
  if (CString::equals(tag, currentTag_))
    return nullptr;
  for (CString& path : targets_) {
    // One target missing from the document must not keep the others from
    // following the state: it is named in the log and left out.
    CObject* target = findObject(path);
    if (target == nullptr) {
      logMissingTarget(path, getFullName());
      continue;
    }
    // Owner and name have to be read before the release, since the new object takes over both.
    CObject* owner = target->getOwner();
    const CString name = target->getName();
    target->releaseObject();
    CObject* made = nullptr;
    KEL_TRY(owner->createChild(made, tag, name, false, nullptr, nullptr));
    // The stored path becomes the new object's full name, by which the next change of tag finds
    // it.
    path = made->getFullName();
  }
  // Set only after the whole loop, so that a failed createChild leaves the old tag and the next
  // call tries again.
  currentTag_ = tag;
  return nullptr;
}

} // namespace kel
