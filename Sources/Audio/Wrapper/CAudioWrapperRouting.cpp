// Automatic channel routing and the host's channel labels.
//
// The routing parameters ("plugin.modMain.io-params.*") are rewritten for the
// host's layout only while they hold a configuration this routine could
// have written itself; once the user customised them they stay as they are.
// N internal channels, M host main inputs, S side-chain inputs, T = M + S:
//
//   in-channel-names  the M main labels, then the S side-chain labels
//   group-names       "MONO" / "STEREO" / "MULTI", then "G-2" ... "G-8"
//   in-routing        1 ... T, then 0
//   sidechain         key channel of each channel (side-chain inputs follow
//                     the main ones); sidechain-mute 1 on those inputs
//   out-routing       in-routing without the side-chain inputs
//   grouping          0 for the host channels, i div 2 for the rest
//
// The labels are an immutable snapshot: setChannelLabels publishes a new one
// and waits (main thread) until no reader holds the old one before freeing
// it; a reader never waits.

#include "Audio/Wrapper/CAudioWrapper.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/NumberText.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kel {

namespace {

constexpr i32 kGroupNameCount = 8;

i32 elementInt(const CAudioParam* param, i32 element, f64 fallback) noexcept {
  return static_cast<i32>(roundAwayFromZero(CAudioWrapper::getParamElementValue(param, element, fallback)));
}

bool holdsValues(const CAudioParam* param, i32 dataType) noexcept {
  if (param == nullptr)
    return false;
  const CAudioParamStorage& values = param->getValues();
  return values.hasLayout() && values.getDataType() == dataType && values.getElementSize() == 1 &&
         (values.getElementCount(0) > 0 || values.getDefaultCount() > 0);
}

CString numbered(const char* prefix, i32 number) {
  CString text(prefix);
  text.append(CString::fromInt(number));
  return text;
}

bool isAutomaticGroupName(const CString& text, i32 group) {
  static const char* const kFirst[] = {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"};
  if (group == 1) {
    for (const char* name : kFirst)
      if (text == CString(name))
        return true;
    return false;
  }
  return text == numbered("", group) || text == numbered("G", group) || text == numbered("G-", group);
}

// The scopes of the routing parameters in use, opened in a fixed order and
// closed in reverse.
class CRoutingScopes {
public:
  ~CRoutingScopes() {
    for (i32 i = count_ - 1; i >= 0; --i)
      CAudioParam::unlockUpdate(&locks_[i]);
  }
  CAudioParamUpdateLock* open(CAudioParam* param) {
    CAudioParam::lockUpdate(&locks_[count_], param, nullptr);
    return &locks_[count_++];
  }

private:
  CAudioParamUpdateLock locks_[8];
  i32 count_ = 0;
};

} // namespace

void CAudioWrapper::writeElements(CAudioParam* param, CAudioParamUpdateLock* lock, const f64* values, i32 count,
                                  const CAudioParamData* items, bool resize, const CAudioParamChangeContext& context) {
  // The storage takes only a change of its own layout (single group or
  // element included); holdsValues checked the data type and element size.
  CAudioParamChange change;
  change.count = count;
  change.resize = resize;
  change.source = this;
  change.setLayout(param->getValues().getLayout());
  change.values = values;
  change.dataItems = items;
  param->applyChange(change, lock, context);
}

void CAudioWrapper::writeTexts(CAudioParam* param, CAudioParamUpdateLock* lock, const std::vector<CString>& texts,
                               bool resize, const CAudioParamChangeContext& context) {
  CAudioParamData items;
  std::vector<f64> ids;
  ids.reserve(texts.size());
  for (const CString& text : texts)
    ids.push_back(items.addString(text));
  writeElements(param, lock, ids.data(), static_cast<i32>(ids.size()), &items, resize, context);
}

f64 CAudioWrapper::getParamElementValue(const CAudioParam* param, i32 element, f64 fallback) noexcept {
  const CAudioParamStorage& values = param->getValues();
  if (element < values.getElementCount(0)) {
    if (const f64* group = values.getGroupValues(0))
      return group[element * std::max(values.getElementSize(), 1)];
  }
  if (const f64* def = values.getDefaultElement(element))
    return *def;
  return fallback;
}

// Holds the published label snapshot for as long as it lives.
class CAudioWrapper::CLabelsReader {
public:
  explicit CLabelsReader(CAudioWrapper& owner) noexcept : owner_(owner) {
    owner_.labelReaders_.fetch_add(1);
    labels_ = owner_.labels_.load();
  }
  ~CLabelsReader() { owner_.labelReaders_.fetch_sub(1); }
  CLabelsReader(const CLabelsReader&) = delete;
  CLabelsReader& operator=(const CLabelsReader&) = delete;
  i32 mainCount() const noexcept { return labels_ != nullptr ? labels_->main.count() : 0; }
  i32 sidechainCount() const noexcept { return labels_ != nullptr ? labels_->sidechain.count() : 0; }
  const CString& main(i32 i) const noexcept { return labels_->main[i]; }
  const CString& sidechain(i32 i) const noexcept { return labels_->sidechain[i]; }

private:
  CAudioWrapper& owner_;
  const CChannelLabels* labels_ = nullptr;
};

void CAudioWrapper::setChannelLabels(const CStringList& mainLabels, const CStringList& sidechainLabels) {
  auto* next = new CChannelLabels;
  next->main = mainLabels;
  next->sidechain = sidechainLabels;
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  publishLabels(next);
  channelLabelsSet_.store(1);
}

void CAudioWrapper::publishLabels(CChannelLabels* next) {
  CChannelLabels* old = labels_.exchange(next);
  while (labelReaders_.load() != 0)
    std::this_thread::yield();
  delete old;
}

void CAudioWrapper::updateRouting(CAudioParamUndoData* undo, CAudioParamChangeList* changes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  configureRouting(false, undo, changes);
}

void CAudioWrapper::configureRouting(bool forced, CAudioParamUndoData* undo, CAudioParamChangeList* changes) {
  if (forced)
    routingActive_.store(1);
  if (routingActive_.load() == 0 || useRouting_ == 0)
    return;
  const bool midSide = useMidSide_ != 0;
  const bool withSidechain = useSidechain_ != 0;
  const i32 n = internalChannelCount_;

  CRoutingScopes scopes;
  CAudioParamUpdateLock* namesLock = scopes.open(inChannelNames_);
  CAudioParamUpdateLock* groupNamesLock = scopes.open(groupNames_);
  CAudioParamUpdateLock* inLock = scopes.open(inRouting_);
  CAudioParamUpdateLock* groupingLock = scopes.open(grouping_);
  CAudioParamUpdateLock* outLock = scopes.open(outRouting_);
  if (midSide)
    scopes.open(msPairs_);
  CAudioParamUpdateLock* sidechainLock = withSidechain ? scopes.open(sidechain_) : nullptr;
  CAudioParamUpdateLock* muteLock = withSidechain ? scopes.open(sidechainMute_) : nullptr;
  if (!holdsValues(inChannelNames_, kAudioParamString) || !holdsValues(groupNames_, kAudioParamString) ||
      !holdsValues(inRouting_, kAudioParamFloat) || !holdsValues(grouping_, kAudioParamFloat) ||
      !holdsValues(outRouting_, kAudioParamFloat) || (midSide && !holdsValues(msPairs_, kAudioParamFloat)) ||
      (withSidechain &&
       (!holdsValues(sidechain_, kAudioParamFloat) || !holdsValues(sidechainMute_, kAudioParamFloat))))
    return;

  //==== the current values must form an automatic configuration
  if (midSide)
    for (i32 i = 0; i < n; ++i)
      if (elementInt(msPairs_, i, -1.0) != 0)
        return;
  for (i32 g = 1; g <= kGroupNameCount; ++g)
    if (!isAutomaticGroupName(groupNames_->getString(0, g - 1), g))
      return;
  i32 first = -1;
  i32 last = -1;
  i32 muted = 0;
  if (withSidechain) {
    for (i32 i = 0; i < n; ++i)
      if (elementInt(sidechainMute_, i, 0.0) != 0) {
        if (first < 0)
          first = i;
        last = i;
        ++muted;
      }
    if (muted > 0 && (last - first + 1 != muted || channelLabelsSet_.load() == 0))
      return;
    if (muted == 0)
      for (i32 i = 0; i < n; ++i)
        if (elementInt(sidechain_, i, -1.0) != i)
          return;
  }
  i32 k = n;
  for (i32 i = 0; i < n; ++i) {
    const i32 v = elementInt(inRouting_, i, 0.0);
    if (k == n && v == 0)
      k = i;
    else if (k == n ? v != i + 1 : v != 0)
      return;
  }
  for (i32 i = 0; i < n; ++i) {
    const i32 out = elementInt(outRouting_, i, 0.0);
    const bool sidechainInput = muted > 0 && i >= first && i <= last;
    if (out != elementInt(inRouting_, i, 0.0) && !(sidechainInput && out == 0))
      return;
    if (elementInt(grouping_, i, -1.0) != (i < k ? 0 : i / 2))
      return;
  }
  if (muted > 0) {
    if (first != k - muted)
      return;
    for (i32 i = 0; i < n; ++i) {
      const i32 key = elementInt(sidechain_, i, -1.0);
      if (i >= first && i <= last ? key != i
                                  : (i < first && key != (muted == 1 ? first : (i < muted ? first + i : i))))
        return;
    }
  }

  //==== write the configuration for the host's layout
  CLabelsReader labels(*this);
  const i32 m = labels.mainCount();
  if (m == 0)
    return;
  const i32 s = labels.sidechainCount();
  const i32 t = m + s;
  const CAudioParamChangeContext context{undo, changes, false};

  std::vector<CString> names;
  for (i32 i = 0; i < m; ++i)
    names.push_back(labels.main(i));
  for (i32 j = 0; j < s; ++j)
    names.push_back(labels.sidechain(j));
  writeTexts(inChannelNames_, namesLock, names, true, context);

  std::vector<CString> groups;
  groups.emplace_back(m == 1 ? "MONO" : (m == 2 ? "STEREO" : "MULTI"));
  for (i32 j = 2; j <= kGroupNameCount; ++j)
    groups.push_back(numbered("G-", j));
  writeTexts(groupNames_, groupNamesLock, groups, true, context);

  std::vector<f64> values(static_cast<size_t>(n));
  for (i32 i = 0; i < n; ++i)
    values[i] = i < t ? i + 1 : 0;
  writeElements(inRouting_, inLock, values.data(), n, nullptr, true, context);

  i32 sideFirst = 0;
  i32 sideLast = -1;
  i32 sideCount = 0;
  if (withSidechain) {
    std::vector<f64> keys(static_cast<size_t>(n));
    std::vector<f64> mute(static_cast<size_t>(n), 0.0);
    if (channelLabelsSet_.load() != 0 && s > 0 && m < n) {
      const i32 e = std::min(t, n);
      sideFirst = m;
      sideLast = e - 1;
      sideCount = e - m;
      for (i32 i = 0; i < n; ++i) {
        if (i < m)
          keys[i] = sideCount == 1 ? m : (i < sideCount ? m + i : i);
        else
          keys[i] = i < e ? i : 0;
        mute[i] = i >= m && i < e ? 1.0 : 0.0;
      }
    } else {
      for (i32 i = 0; i < n; ++i)
        keys[i] = i;
    }
    writeElements(sidechain_, sidechainLock, keys.data(), n, nullptr, true, context);
    writeElements(sidechainMute_, muteLock, mute.data(), n, nullptr, true, context);
  }

  for (i32 i = 0; i < n; ++i)
    values[i] = i < t && !(sideCount > 0 && i >= sideFirst && i <= sideLast) ? i + 1 : 0;
  writeElements(outRouting_, outLock, values.data(), n, nullptr, true, context);

  for (i32 i = 0; i < n; ++i)
    values[i] = i < t ? 0 : i / 2;
  writeElements(grouping_, groupingLock, values.data(), n, nullptr, true, context);
}

void CAudioWrapper::importChannelLabels() {
  CAudioParam* names = paramCollector_->getParam(CString("plugin.modMain.io-params.in-channel-names"));
  CAudioParamUndoData* record = nullptr;
  {
    CAudioParamScope scope(names, nullptr);
    if (!holdsValues(names, kAudioParamString))
      return;
    std::vector<CString> labels;
    bool differ = false;
    {
      std::lock_guard<std::recursive_mutex> guard(mutex_);
      CLabelsReader reader(*this);
      const i32 m = reader.mainCount();
      const i32 s = reader.sidechainCount();
      for (i32 i = 0; i < m + s; ++i) {
        labels.push_back(i < m ? reader.main(i) : reader.sidechain(i - m));
        differ = differ || !(names->getString(0, i) == labels.back());
      }
    }
    if (!differ || interfaceBase_ == nullptr)
      return;
    record = new CAudioParamUndoData(CString("Channel label import"), false, CAudioParamUndoData::kNoMergeKey);
    writeTexts(names, scope.get(), labels, false, CAudioParamChangeContext{record, nullptr, false});
  }
  // Undo and redo hold the history while they take the parameters' scopes:
  // the step goes into the history only once the labels' scope has ended.
  interfaceBase_->addEntry(record);
}

} // namespace kel
