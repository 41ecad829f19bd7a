/*
 * Fills a value list from the audio interface and from bound parameters, in a way picked by the
 * "mode" attribute. init resolves the mode, binds what it depends on and creates the parameter
 * children; these register by name, and their activity decides whether the list is ready. While it
 * is not, buildValues yields an empty list. Changes of readiness, parameter values, group or
 * attributes then build the items again through the base class's updateValues, but not before
 * initChilds has set isBuilt_.
 */
#include "UI/Text/CValueListAudio.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Support/HalfAwayRounding.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kel {

namespace {

// A name's position becomes mode_, so the order has to match the mode constants used in the
// switches.
constexpr const char* kModes[] = {"manual",      "audio-groups",         "audio-curgroup",   "audio-channels",
                                  "audio-ins",   "audio-min-max",        "audio-outs",       "audio-routing-labels",
                                  "audio-enum-value", "audio-param-values"};
// Here too the position is the value stored, in routingMode_.
constexpr const char* kRoutingModes[] = {"full",          "active-channels",
                                         "active-channel-names", "active-in-channel-labels",
                                         "active-groups", "active-groups-with-channels",
                                         "active-group-per-channel"};

// In kKindNames the name is that of a parameter child; the table of optional kinds in init puts a
// bridge path there instead.
struct CKindName {
  i32 kind;
  const char* name;
};
// setSingleUIParam finds a parameter's kind through these names, so they must equal the ones init
// passes to makeUIParam. A child with another name is not registered.
constexpr CKindName kKindNames[] = {
    {CValueListAudio::kKindGrouping, "ui-param-grouping"},
    {CValueListAudio::kKindGroupNames, "ui-param-group-names"},
    {CValueListAudio::kKindInChannelNames, "ui-param-in-channel-names"},
    {CValueListAudio::kKindInRouting, "ui-param-in-routing"},
    {CValueListAudio::kKindMsPairs, "ui-param-ms-pairs"},
    {CValueListAudio::kKindSidechain, "ui-param-sidechain"},
    {CValueListAudio::kKindChannelMute, "ui-param-channel-mute"},
    {CValueListAudio::kKindValue, "ui-param-value"},
    {CValueListAudio::kKindGroupColor, "ui-param-group-color"},
};

template <class Table> i32 indexIn(const Table& table, const CString& text) {
  i32 i = 0;
  for (const char* entry : table) {
    if (text == CString(entry))
      return i;
    ++i;
  }
  return -1;
}

CString orQuestionMark(CString text) {
  return text.isEmpty() ? CString("?") : text;
}

} // namespace

CValueListAudio::~CValueListAudio() = default;

void CValueListAudio::registerClassInfo(CObjectClassInfo* info) {
  CValueList::registerClassInfo(info);
  info->addAttrHandler(CString("routing-label-show-all-groups"),
                       &callMemberAttr<&CValueListAudio::attrRoutingLabelShowAllGroups>);
  info->addAttrHandler(CString("value-count"), &callMemberAttr<&CValueListAudio::attrValueCount>);
  addMemberEvent<&CValueListAudio::onGroupChange>(info, "group-change");
}

// Accepts a printf format with exactly one floating-point conversion: "%.1f%%" passes, "%d" and
// "%f/%f" do not. This matters because buildValues hands snprintf a single f64.
bool CValueListAudio::isNumberFormat(const CString& format) {
  const std::string s = format.toStdString();
  if (s.size() > 64)
    return false;
  i32 conversions = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%')
      continue;
    if (++i >= s.size())
      return false;
    // A doubled percent sign prints itself and takes no argument, so it is not counted.
    if (s[i] == '%')
      continue;
    while (i < s.size() && std::string("-+ #0").find(s[i]) != std::string::npos)
      ++i;
    // Width and precision may have two digits each, which refuses "%100f". Zeros straight after
    // the percent sign were already taken as flags.
    for (i32 digits = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (++digits > 2)
        return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (i32 digits = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (++digits > 2)
          return false;
    }
    // A star or a length modifier ends up here and is refused; "%*f" would ask for a second
    // argument.
    if (i >= s.size() || std::string("fFeEgG").find(s[i]) == std::string::npos)
      return false;
    ++conversions;
  }
  return conversions == 1;
}

CError* CValueListAudio::bindInterfaceClient() {
  interfaceClient_.bind(this, CString("ui.interface-client"), CString(), nullptr, CString());
  interfaceClient_.setRequired(true);
  // Resolving at once turns a missing client into an error of init, which dereferences the stored
  // target right after this call.
  if (interfaceClient_.resolve() == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CValueListAudio_init_NoClient Unable to locate interface client.");
  return nullptr;
}

CError* CValueListAudio::bindGroupSelector() {
  // The selector decides which group a list shows; a list bound to nothing
  // would silently show "?" forever, so a missing one is a document fault.
  const CString path(getAttrString("group-selector"));
  CParamGroupSelector* selector = nullptr;
  if (CError* error = findObjectByAttr(selector, CString("group-selector"), true)) {
    // The lookup's error is replaced by one that names the path, so it must be destroyed here.
    destroyError(error);
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CValueListAudio_bindGroupSelector_NoSelector Unable to locate group selector '%1'.",
                         path);
  }
  groupSelector_.listen(CString("group-change"), CString("group-change"));
  groupSelector_.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector_.setRequired(true);
  groupSelector_.resolve();
  // Taken at once, because onGroupChange hears just of later changes.
  currentGroup_ = selector->getSelectedGroup();
  return nullptr;
}

// The kind is not passed on; the child's name carries it to setSingleUIParam. An empty selector
// leaves the "group-selector" attribute out altogether.
CError* CValueListAudio::makeUIParam(i32 kind, const char* name, const CString& bridge, const CString& selector) {
  (void)kind;
  CAttrMap attrs;
  attrs.findOrInsert(CString("bridge"))->value.setText(bridge);
  if (!selector.isEmpty())
    attrs.findOrInsert(CString("group-selector"))->value.setText(selector);
  CUIParam* made = nullptr;
  if (CError* error = createChild(made, getAttrString("ui-param-tag"), CString(name), false, &attrs, nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CValueListAudio::init() {
  KEL_TRY(CValueList::init());
  const CString modeText(getAttrString("mode"));
  mode_ = indexIn(kModes, modeText);
  if (mode_ < 0)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CValueListAudio_init_BadMode Invalid value list mode specified: %1",
                         modeText);
  hideReserve_ = getAttrBool("is-hide-reserve");
  showAllGroups_ = getAttrBool("routing-label-show-all-groups");
  valueCount_ = getAttrInt("value-count");

  // This first switch completes requiredKinds_ and the bindings before the second creates any
  // parameter child, as updateReadiness judges the children by that list.
  switch (mode_) {
  case kGroups:
  case kChannels:
  case kInputs:
  case kOutputs:
  case kRoutingLabels: {
    KEL_TRY(bindInterfaceClient());
    const CString clientPath = interfaceClient_.getStoredTarget()->getFullName();
    const char* event = mode_ == kGroups     ? "update-group-count"
                        : mode_ == kChannels ? "update-internal-channel-count"
                                             : "update-io-channel-counts";
    if (mode_ == kGroups)
      requiredKinds_.add(kKindGroupNames);
    if (mode_ == kRoutingLabels) {
      for (i32 kind : {kKindInRouting, kKindGroupNames, kKindInChannelNames, kKindGrouping})
        requiredKinds_.add(kind);
      const CString routing(getAttrString("routing-label-mode"));
      routingMode_ = indexIn(kRoutingModes, routing);
      if (routingMode_ < 0)
        return KEL_ERROR_CTX(getFullName(),
                             "@kelstr_CValueListAudio_init_BadRoutingMode Invalid routing label mode specified: %1",
                             routing);
      if (routingMode_ != kRoutingActiveGroups && routingMode_ != kRoutingActiveGroupsWithChannels)
        KEL_TRY(bindGroupSelector());
    }
    // A changed count arrives as "update-values", whose handler in the base class builds the list
    // again.
    listenObject(clientPath, CString(event), CString("update-values"));
    break;
  }
  case kCurrentGroup:
    requiredKinds_.add(kKindGroupNames);
    KEL_TRY(bindGroupSelector());
    break;
  case kMinMax: {
    format_ = getAttrString("format");
    maxValue_ = getAttrDouble("max-value");
    minValue_ = getAttrDouble("min-value");
    const CString form(getAttrString("format-id"));
    // Forms 1 and 2 are handed to the bridge's valueToText; -1 makes buildValues take the
    // parameter's own element texts.
    textForm_ = form == CString("knob-circle")                                         ? 1
                : (form == CString("automation-string") || form == CString("normal")) ? 2
                                                                                       : -1;
    // The numbers are printed by a printf-style call: anything but a single
    // floating-point conversion would read arguments that are not there.
    const CString bridge(getAttrString("bridge"));
    if (bridge.isEmpty() && !isNumberFormat(format_))
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CValueListAudio_init_BadFormat Invalid number format '%1'.",
                           format_);
    if (!bridge.isEmpty() && findObject(bridge) == nullptr)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CValueListAudio_init_NoBridge Unable to locate parameter bridge '%1'.", bridge);
    break;
  }
  case kEnumValues:
  case kParamValues:
    // Required here, unlike in min-max mode, which can print its numbers from the format without
    // any parameter.
    requiredKinds_.add(kKindValue);
    break;
  default:
    break;
  }

  switch (mode_) {
  case kGroups:
  case kCurrentGroup:
    KEL_TRY(makeUIParam(kKindGroupNames, "ui-param-group-names", CString("ui.group-names-bridge"), CString()));
    break;
  case kInputs:
    KEL_TRY(
        makeUIParam(kKindInChannelNames, "ui-param-in-channel-names", CString("ui.in-channel-names-bridge"), CString()));
    break;
  case kRoutingLabels: {
    KEL_TRY(
        makeUIParam(kKindInChannelNames, "ui-param-in-channel-names", CString("ui.in-channel-names-bridge"), CString()));
    KEL_TRY(makeUIParam(kKindGroupNames, "ui-param-group-names", CString("ui.group-names-bridge"), CString()));
    KEL_TRY(makeUIParam(kKindGrouping, "ui-param-grouping", CString("ui.grouping-bridge"), CString()));
    KEL_TRY(makeUIParam(kKindInRouting, "ui-param-in-routing", CString("ui.in-routing-bridge"), CString()));
    // These kinds are created just when their bridge exists and are not in requiredKinds_, so
    // their absence does not hold the list back. Once registered, though, an inactive one keeps it
    // from being ready like any other.
    const CKindName optional[] = {{kKindMsPairs, "ui.ms-pairs-bridge"},
                                  {kKindSidechain, "ui.sidechain-bridge"},
                                  {kKindChannelMute, "ui.sidechain-mute-bridge"}};
    for (const CKindName& entry : optional) {
      const CString path(entry.name);
      if (findObject(path) == nullptr)
        continue;
      const char* name = entry.kind == kKindMsPairs     ? "ui-param-ms-pairs"
                         : entry.kind == kKindSidechain ? "ui-param-sidechain"
                                                        : "ui-param-channel-mute";
      KEL_TRY(makeUIParam(entry.kind, name, path, CString()));
    }
    break;
  }
  case kMinMax:
  case kEnumValues:
  case kParamValues: {
    const CString bridge(getAttrString("bridge"));
    if (!bridge.isEmpty())
      KEL_TRY(makeUIParam(kKindValue, "ui-param-value", bridge, getAttrString("group-selector")));
    break;
  }
  default:
    break;
  }
  return nullptr;
}

CError* CValueListAudio::initChilds() {
  // Set before the base call so that a parameter turning active while the children are initialized
  // can already trigger a build.
  isBuilt_ = true;
  KEL_TRY(CValueList::initChilds());
  return nullptr;
}

// Returns the parameter whether it is active or not; activeKind gives null for an inactive one.
CUIParam* CValueListAudio::getKindParam(i32 kind) const {
  auto it = registry_.find(kind);
  return it != registry_.end() ? it->second.uiParam : nullptr;
}

CUIParam* CValueListAudio::activeKind(i32 kind) const {
  auto it = registry_.find(kind);
  return it != registry_.end() && it->second.active ? it->second.uiParam : nullptr;
}

void CValueListAudio::setSingleUIParam(CUIParam* uiParam) {
  const CString name = uiParam->getName();
  for (const CKindName& entry : kKindNames) {
    if (name == CString(entry.name)) {
      // A later child of the same name takes over the entry. The activity is recorded, but ready_
      // is left to updateReadiness.
      CEntry& stored = registry_[entry.kind];
      stored.uiParam = uiParam;
      stored.active = uiParam->checkActivity();
      return;
    }
  }
}

void CValueListAudio::onUIParamActivated(CUIParam* uiParam) {
  updateReadiness(uiParam, true);
}

void CValueListAudio::onUIParamDeactivated(CUIParam* uiParam) {
  updateReadiness(uiParam, false);
}

// Ready means that each required kind is registered and that all registered parameters are active,
// optional ones included. With one of two still inactive, its activation turns the state from
// false to true and builds the list; a later loss builds again, which empties it.
void CValueListAudio::updateReadiness(CUIParam* uiParam, bool active) {
  for (i32 i = 0; i < requiredKinds_.count(); ++i) {
    if (registry_.count(requiredKinds_[i]) == 0) {
      ready_ = false;
      return;
    }
  }
  // An empty registry passes, so a mode without parameters is not held back by this test.
  auto allActive = [this] {
    for (const auto& [kind, entry] : registry_)
      if (!entry.active)
        return false;
    return true;
  };
  const bool before = allActive();
  for (auto& [kind, entry] : registry_)
    if (entry.uiParam == uiParam)
      entry.active = active;
  ready_ = allActive();
  // The callbacks return nothing, so an error can go no further than the log.
  if (ready_ != before && isBuilt_)
    logAndDestroyError(updateValues());
}

CError* CValueListAudio::rebuild() {
  // Before the first build a change is merely stored; the build in initChilds then picks it up.
  if (!isBuilt_)
    return nullptr;
  if (CError* error = updateValues())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Which element changed does not matter: the whole list is built, and updateValues stays silent if
// it comes out the same.
CError* CValueListAudio::handleSingleUIParam(CUIParam*, i32, i32) {
  return rebuild();
}

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue& value) {
  const bool on = value.getBool();
  if (on == showAllGroups_)
    return nullptr;
  showAllGroups_ = on;
  return rebuild();
}

CError* CValueListAudio::attrValueCount(CAttrValue& value) {
  const i32 count = value.getInt();
  if (count == valueCount_)
    return nullptr;
  valueCount_ = count;
  return rebuild();
}

CError* CValueListAudio::onGroupChange(CAttrMap* record) {
  bool ok = false;
  // A missing record or an index that does not parse counts as group -1, which the current-group
  // mode shows as "?".
  const i32 parsed = record != nullptr ? kel::getAttrString(*record, CString("index")).parseInt(-1, &ok) : -1;
  const i32 group = ok ? parsed : -1;
  if (group == currentGroup_)
    return nullptr;
  currentGroup_ = group;
  return rebuild();
}

// A null parameter gives an empty text, which the name modes turn into "?".
CString CValueListAudio::elementText(CUIParam* uiParam, i32 element, i32 style) {
  CString out;
  if (uiParam != nullptr)
    uiParam->getValueText(element, out, style);
  return out;
}

// Reads the first plain value of the element. Unlike elementText it needs a parameter that is not
// null.
i32 CValueListAudio::roundedPlain(CUIParam* uiParam, i32 element) {
  return roundHalfAwayToInt(uiParam->getPlainValue(element)[0]);
}

CError* CValueListAudio::buildValues(CStringList& list) {
  if (!ready_) {
    // Also drops the leading entries updateValues has put in. Returning success lets the empty
    // list replace the old items, where an error would keep them.
    list.clear();
    return nullptr;
  }
  CAudioInterfaceClient* client = interfaceClient_.getStoredTarget();
  switch (mode_) {
  case kManual:
    // With the attribute set, updateValues has already placed these items at the front, and adding
    // them here would double them.
    if (!getAttrBool("is-add-manual-items"))
      addManualItems(this, list);
    break;
  case kGroups:
    for (u32 i = 0; client != nullptr && i < client->groupCount; ++i)
      list.add(orQuestionMark(elementText(getKindParam(kKindGroupNames), static_cast<i32>(i))));
    break;
  case kCurrentGroup:
    list.add(currentGroup_ < 0 ? CString("?")
                               : orQuestionMark(elementText(getKindParam(kKindGroupNames), currentGroup_)));
    break;
  case kChannels:
    for (u32 i = 0; client != nullptr && i < client->internalChannelCount; ++i) {
      CString item;
      item.appendCode(0x31 + i);
      list.add(item);
    }
    break;
  case kInputs: {
    const i32 n = client != nullptr ? static_cast<i32>(client->inputChannelCount) : 0;
    const i32 s = client != nullptr ? static_cast<i32>(client->sidechainChannelCount) : 0;
    for (i32 i = 0; i < n; ++i) {
      const CString name = orQuestionMark(elementText(getKindParam(kKindInChannelNames), i));
      // The sidechain channels are the last s inputs: with 4 inputs and 2 of them sidechain, names
      // 2 and 3, counted from 0, get the brackets.
      if (i >= n - s) {
        CString item("(");
        item.append(name);
        item.append(")");
        list.add(item);
      } else {
        list.add(name);
      }
    }
    break;
  }
  case kMinMax: {
    CUIParam* p = getKindParam(kKindValue);
    for (i32 i = 0; i < valueCount_; ++i) {
      // Spreads the rows evenly over 0..1 with both ends included: three rows from -60 to 0 print
      // -60, -30 and 0. A single row takes the middle, which also avoids a division by zero.
      const f64 t = valueCount_ == 1 ? 0.5 : static_cast<f64>(i) / static_cast<f64>(valueCount_ - 1);
      if (p == nullptr) {
        const std::string format = CString::narrowCopy(format_).toStdString();
        char text[128];
        // The format was checked in init: one floating-point conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(text, sizeof text, format.c_str(), minValue_ + (maxValue_ - minValue_) * t);
#pragma GCC diagnostic pop
        list.add(CString(text));
      } else if (textForm_ < 0) {
        // Here i picks an element of the parameter, and t is not used.
        list.add(elementText(p, i));
      } else {
        CString text;
        // Without a bridge the row stays in the list with an empty text, so the row count still
        // equals valueCount_.
        if (p->getBridge() != nullptr)
          p->getBridge()->valueToText(text, 0, textForm_, t);
        list.add(text);
      }
    }
    break;
  }
  case kOutputs:
    for (u32 i = 1; client != nullptr && i <= client->outputChannelCount; ++i) {
      CString item("OUT");
      item.append(CString::fromInt(static_cast<i32>(i)));
      list.add(item);
    }
    break;
  case kRoutingLabels:
    if (CError* error = buildRoutingLabels(list))
      return KEL_TRACE_CTX(error, getFullName());
    break;
  case kEnumValues:
    buildEnumValues(list);
    break;
  case kParamValues:
    if (CUIParam* p = getKindParam(kKindValue)) {
      const i32 count = p->getElementCount();
      // One row per element, asked for in style 1 where the other modes leave the style at its
      // default.
      for (i32 i = 0; i < count; ++i)
        list.add(elementText(p, i, 1));
    }
    break;
  default:
    break;
  }
  return nullptr;
}

void CValueListAudio::buildEnumValues(CStringList& list) {
  CUIParam* p = getKindParam(kKindValue);
  if (p == nullptr)
    return;
  const bool indexMode = getAttrBool("is-enum-index-mode");
  i32 low = getAttrInt("enum-min-index");
  i32 high = getAttrInt("enum-max-index");
  // In index mode the bounds come from the attributes and i is an element number; otherwise they
  // are the parameter's rounded plain limits and i is a plain value.
  if (!indexMode) {
    low = roundHalfAwayToInt(p->getMinValue(0));
    high = roundHalfAwayToInt(p->getMaxValue(0));
  }
  // A range of a single value adds nothing either, since high must exceed low.
  if (high == 8388608 || high <= low)
    return;
  const bool addEmpty = getAttrBool("add-empty-value");
  const CString& separator = getSeparator();
  bool numeric = false;
  for (i32 i = low; i <= high; ++i) {
    if (indexMode) {
      list.add(elementText(p, i));
      continue;
    }
    // In numeric form the empty entry at the front stands in for 0, so 0 gets no row of its own.
    if (numeric && i == 0 && addEmpty)
      continue;
    CString text;
    if (numeric) {
      text = CString::fromInt(i);
      // updateValues cuts at the last separator, so with ";" the item "3;3" shows the title "3"
      // and keeps "3;3" as its text.
      if (!separator.isEmpty() && addEmpty) {
        text.append(separator);
        text.append(CString::fromInt(i));
      }
    } else if (p->getBridge() != nullptr) {
      p->getBridge()->plainValueToText(text, 0, 0, static_cast<f64>(i));
    }
    // If the lowest value reads "Reserve", the whole range is listed as numbers. Setting i to low
    // - 1 lets the loop's increment restart at low, and numeric stays true, so this happens once.
    // A range of 0..3 then gives "0" to "3", or "1" to "3" behind an empty entry.
    if (!numeric && i == low && text == CString("Reserve")) {
      numeric = true;
      i = low - 1;
      continue;
    }
    // Ends the list at the first "Reserve" above low, so values after it are left out as well.
    if (hideReserve_ && text == CString("Reserve"))
      break;
    list.add(text);
  }
}

} // namespace kel
