// CValueListAudio::buildRoutingLabels: the texts of the routing configuration.

#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CValueListAudio.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace kel {

namespace {

// Keeps both roles of a mid/side pair in one integer: pair 3 is stored as 3 for the mid channel
// and 1003 for the side channel. Pair indexes must stay below this offset, or a mid role would
// read as a side role.
constexpr i32 kSideRoleOffset = 1000;

// Takes a zero-based channel and gives one character counted up from "1": channel 0 gives "1",
// channel 8 gives "9".
CString numberChar(i32 channel) {
  CString out;
  out.appendCode(static_cast<u32>(0x31 + channel));
  return out;
}

// Each input is used as an index into names, so it must be below the size of names; the clamp on
// routed keeps that true. Inputs 0 and 2 with names L, R, C give "L+C", and no inputs give an
// empty text.
CString joined(const std::vector<i32>& inputs, const std::vector<CString>& names) {
  CString out;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (k > 0)
      out.append("+");
    out.append(names[static_cast<std::size_t>(inputs[k])]);
  }
  return out;
}

} // namespace

// Turns the ui-param values into lookup maps first (muted channels, input names, inputs per
// channel, pair roles, side-chain sources), then walks the channels once. The channel modes add
// their items during that walk, while the two group modes just collect groups there and add their
// items at the end.
CError* CValueListAudio::buildRoutingLabels(CStringList& list) {
  CUIParam* grouping = getKindParam(kKindGrouping);
  CUIParam* groupNames = getKindParam(kKindGroupNames);
  CUIParam* inNames = getKindParam(kKindInChannelNames);
  CUIParam* inRouting = getKindParam(kKindInRouting);
  // These four kinds are optional here: activeKind gives null for one that is absent or inactive,
  // and its part of the label is then left out.
  CUIParam* msPairs = activeKind(kKindMsPairs);
  CUIParam* sidechain = activeKind(kKindSidechain);
  CUIParam* mute = activeKind(kKindChannelMute);
  CUIParam* groupColor = activeKind(kKindGroupColor);
  CAudioInterfaceClient* client = interfaceClient_.getStoredTarget();

  std::set<i32> muted;
  if (mute != nullptr)
    for (i32 c = 0; c < mute->getElementCount(); ++c)
      if (mute->getPlainValue(c)[0] >= 0.5)
        muted.insert(c);

  std::vector<CString> names;
  const i32 inputCount = client != nullptr ? static_cast<i32>(client->inputChannelCount) : 0;
  for (i32 i = 0; i < inputCount; ++i) {
    CString name = elementText(inNames, i);
    // A name is stored for each input, even an empty one, so that input indexes and positions in
    // names stay equal.
    names.push_back(name.isEmpty() ? CString("?") : name);
  }

  std::map<i32, std::vector<i32>> channelInputs;
  const i32 routed = inRouting != nullptr ? std::min(inRouting->getElementCount(), inputCount) : 0;
  for (i32 r = 0; r < routed; ++r) {
    // A routing value is a one-based channel, and zero or less means not routed. Values 1, 1, 2
    // give channel 0 the inputs 0 and 1, and channel 1 the input 2.
    const i32 v = roundedPlain(inRouting, r);
    if (v > 0)
      channelInputs[v - 1].push_back(r);
  }

  std::map<i32, std::vector<i32>> pairMembers;
  std::map<i32, i32> pairRole;
  if (msPairs != nullptr) {
    for (i32 p = 0; p < msPairs->getElementCount(); ++p) {
      const i32 v = roundedPlain(msPairs, p);
      // Pair values are one-based too. Channels without inputs are left out, so both sides of a
      // pair label have a name to show.
      if (v > 0 && channelInputs.count(p) != 0)
        pairMembers[v - 1].push_back(p);
    }
    for (const auto& [pair, members] : pairMembers) {
      // A pair needs exactly two members; otherwise its channels get no role and are labelled like
      // unpaired ones. Members were added in channel order, so the lower channel is mid and the
      // higher one side.
      if (members.size() != 2)
        continue;
      pairRole[members[0]] = pair;
      pairRole[members[1]] = pair + kSideRoleOffset;
    }
  }

  std::map<i32, i32> sidechainSource;
  if (sidechain != nullptr)
    for (i32 c = 0; c < sidechain->getElementCount(); ++c) {
      const i32 v = roundedPlain(sidechain, c);
      // The source is a zero-based channel. A channel that names itself has no side chain.
      if (v >= 0 && v != c && channelInputs.count(c) != 0)
        sidechainSource[c] = v;
    }

  const i32 channelCount = grouping != nullptr ? grouping->getElementCount() : 0;
  auto isShown = [this](i32 g) { return showAllGroups_ || g == currentGroup_; };

  if (routingMode_ == kRoutingGroupPerChannel) {
    for (i32 c = 0; c < channelCount; ++c) {
      // An item is added for each channel, with -1 for a muted, unrouted or unshown one, so that
      // the item's position is the channel index.
      i32 g = -1;
      if (muted.count(c) == 0) {
        const i32 value = roundedPlain(grouping, c);
        auto it = channelInputs.find(c);
        if (isShown(value) && it != channelInputs.end() && !it->second.empty())
          g = value;
      }
      list.add(CString::fromInt(g));
    }
    return nullptr;
  }

  const bool listsGroups =
      routingMode_ == kRoutingActiveGroups || routingMode_ == kRoutingActiveGroupsWithChannels;
  // The map lists each group once and in ascending order, whatever the order of the channels.
  std::map<i32, i32> recordedGroups;
  for (i32 c = 0; c < channelCount; ++c) {
    if (muted.count(c) != 0)
      continue;
    const i32 g = roundedPlain(grouping, c);
    // The group is recorded before the label is known, so "active-groups" also lists a group whose
    // unmuted channels have no inputs.
    if (listsGroups)
      recordedGroups.emplace(g, 0);
    else if (!isShown(g))
      continue;

    CString label;
    bool combined = false;
    auto inputs = channelInputs.find(c);
    auto role = pairRole.find(c);
    if (role != pairRole.end()) {
      // With input L on channel 0 and R on channel 1 as a pair, channel 0 reads "m(L & R)" and
      // channel 1 reads "s(L & R)".
      const bool side = role->second >= kSideRoleOffset;
      const std::vector<i32>& members = pairMembers[side ? role->second - kSideRoleOffset : role->second];
      label = CString(side ? "s(" : "m(");
      label.append(joined(channelInputs[members[0]], names));
      label.append(" & ");
      label.append(joined(channelInputs[members[1]], names));
      label.append(")");
    } else if (inputs != channelInputs.end() && !inputs->second.empty()) {
      label = joined(inputs->second, names);
      combined = inputs->second.size() >= 2;
    }

    if (routingMode_ == kRoutingActiveChannelNames || routingMode_ == kRoutingActiveInChannelLabels) {
      if (inputs != channelInputs.end() && !inputs->second.empty()) {
        // These modes show just the channel's first input, and the item is added here. Clearing
        // the label makes the check below skip the rest of the loop body.
        label = CString();
        CString item = names[static_cast<std::size_t>(inputs->second.front())];
        if (routingMode_ == kRoutingActiveInChannelLabels) {
          item.append(";");
          item.append(numberChar(c));
        }
        list.add(item);
      }
    }
    if (label.isEmpty())
      continue;
    switch (routingMode_) {
    case kRoutingActiveGroupsWithChannels:
      ++recordedGroups[g];
      break;
    case kRoutingActiveChannels:
      list.add(numberChar(c));
      break;
    case kRoutingFull: {
      CString item;
      // Brackets keep several inputs together before the marks that follow: inputs L and R on
      // channel 0 with a side chain from a channel fed by C give "(L+R):sc(C)[SUP]1[/SUP]".
      if (combined) {
        item.append("(");
        item.append(label);
        item.append(")");
      } else {
        item = label;
      }
      auto source = sidechainSource.find(c);
      if (source != sidechainSource.end()) {
        auto sourceInputs = channelInputs.find(source->second);
        if (sourceInputs != channelInputs.end() && !sourceInputs->second.empty()) {
          item.append(":sc(");
          item.append(joined(sourceInputs->second, names));
          item.append(")");
        }
      }
      item.append("[SUP]");
      item.append(numberChar(c));
      item.append("[/SUP]");
      list.add(item);
      break;
    }
    default:
      break;
    }
  }
  if (!listsGroups)
    return nullptr;

  if (getAttrBool("routing-label-disable-current") && groupSelector_.resolve() == nullptr)
    if (CError* error = bindGroupSelector())
      return KEL_TRACE_CTX(error, getFullName());

  CStringList colors;
  bool hasColors = false;
  if (groupColor != nullptr) {
    CDynListColorSwatch* swatch = nullptr;
    if (CError* error = findObjectByAttr(swatch, CString("group-color-swatch"), true))
      return KEL_TRACE_CTX(error, getFullName());
    swatch->clearCachedItems(0);
    swatch->setShortText(false);
    swatch->getItems(0, colors);
    hasColors = true;
  }
  for (const auto& [g, count] : recordedGroups) {
    // The count holds the group's unmuted channels that have a label, so a group without routed
    // inputs is dropped in this mode.
    if (routingMode_ == kRoutingActiveGroupsWithChannels && count <= 0)
      continue;
    CString name = elementText(groupNames, g);
    if (name.isEmpty())
      name = CString("?");
    CString item;
    if (hasColors) {
      // An index the swatch list does not have shows the name alone.
      const f64 raw = groupColor->getPlainValue(0, g)[0];
      // Rounds to the nearest index with halves going away from zero: 1.5 gives 2 and -0.5 gives
      // -1, which the range check then rejects.
      const i32 index = static_cast<i32>(raw < 0.0 ? -std::floor(0.5 - raw) : std::floor(raw + 0.5));
      if (index >= 0 && index < colors.count()) {
        item.append(colors[index]);
        item.append(" ");
      }
    }
    item.append(name);
    item.append(";");
    // The group number after the semicolon is one-based, so group 0 named "Bass" gives "Bass;1".
    item.append(CString::fromInt(g + 1));
    if (g == currentGroup_)
      setNotAvailableMark(item, false);
    list.add(item);
  }
  return nullptr;
}

} // namespace kel
