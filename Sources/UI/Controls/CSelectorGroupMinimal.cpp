/*
 * Keeps a group number and its row in the list matched between a group selector, a control array
 * and this view. Two routes lead into selectGroup: onUpdate brings the group held by the selector,
 * and onPopupResult brings the group parsed from a popup text. selectGroup stores the new pair
 * first and only then runs "popup-result" on the array, so an echo of the same pair finds nothing
 * to change and the round trip ends. The hint runs separately, from the channel list through
 * onUpdateHint.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

CSelectorGroupMinimal::~CSelectorGroupMinimal() = default;

void CSelectorGroupMinimal::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addMemberEvent<&CSelectorGroupMinimal::onUpdate>(info, "update");
  addMemberEvent<&CSelectorGroupMinimal::onUpdateHint>(info, "update-hint");
}

CError* CSelectorGroupMinimal::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // Kept apart because onUpdateHint overwrites the "hint" attribute; read again later, it would no
  // longer contain the "%s" marks.
  hintTemplate_ = getAttrString("hint");
  channelList_.listen(CString("values-changed"), CString("update-hint"));
  channelList_.bind(this, CString(), CString(), nullptr, CString("audio-channel-list"));
  channelList_.setRequired(true);
  groupList_.listen(CString("values-changed"), CString("update"));
  groupList_.bind(this, CString(), CString(), nullptr, CString("audio-group-list"));
  groupList_.setRequired(true);
  groupSelector_.listen(CString("group-change"), CString("update"));
  groupSelector_.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector_.setRequired(true);
  // The listeners above report later changes, so the first state is fetched by hand, once all
  // three targets are bound.
  if (CError* error = onUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = onUpdateHint())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorGroupMinimal::selectGroup(i32 group, bool fromUser) {
  CControlArray* array = nullptr;
  if (CError* error = findObjectByAttr(array, CString("value-selector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  // Row 0 stands when no entry names the group; a match at items[2] gives 2.
  i32 item = 0;
  if (CValueList* list = groupList_.resolve()) {
    const CStringList& items = list->getValues();
    for (i32 k = 0; k < items.count(); ++k) {
      if (CParamGroupSelector::parseGroupIndex(items[k]) == group) {
        item = k;
        break;
      }
    }
  }
  // Both halves are compared because a rebuilt list can put another group in the same row, or the
  // same group in another row.
  if (item != currentItem_ || group != currentGroup_) {
    currentGroup_ = group;
    currentItem_ = item;
    CAttrMap data;
    data.findOrInsert(CString("index"))->value.setInt(item);
    CString value(";");
    value.append(CString::fromInt(group));
    data.findOrInsert(CString("object-value-string"))->value.setText(value);
    data.findOrInsert(CString("is-internal"))->value.setInt(1);
    if (CError* error = array->runEvent(CString("popup-result"), &data))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Outside the change test, so a user's pick reaches the selector even when this view already
  // shows that group. An "update" that comes back then finds the pair unchanged.
  if (fromUser) {
    if (CParamGroupSelector* selector = groupSelector_.resolve()) {
      if (CError* error = selector->setSelectedGroup(group))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  return nullptr;
}

CError* CSelectorGroupMinimal::onPopupResult(CAttrMap* data) {
  if (CError* error = CView::onPopupResult(data))
    return KEL_TRACE_CTX(error, getFullName());
  const i32 group = CParamGroupSelector::parseGroupIndex(kel::getAttrString(*data, CString("object-value-string")));
  if (CError* error = selectGroup(group, !kel::getAttrBool(*data, CString("is-internal"))))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorGroupMinimal::onUpdate() {
  CParamGroupSelector* selector = groupSelector_.resolve();
  if (selector == nullptr)
    return nullptr;
  if (CError* error = selectGroup(selector->getSelectedGroup(), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorGroupMinimal::onUpdateHint() {
  CValueList* list = channelList_.resolve();
  if (list == nullptr)
    return nullptr;
  CString channels;
  const CStringList& items = list->getValues();
  for (i32 k = 0; k < items.count(); ++k) {
    if (k > 0)
      channels.append(", ");
    channels.append(items[k]);
  }
  // Covers an empty list and also a list whose single entry is an empty text.
  if (channels.isEmpty())
    channels = CString("N/A");
  CString hint;
  const CString mark("%s");
  i32 from = 0;
  // The search runs over the template and never over the result, so a "%s" inside a channel name
  // stays as it is. With "In %s!" the mark is at 3, "In " is copied, from becomes 5, and the tail
  // "!" is added after the loop.
  for (i32 at = hintTemplate_.find(mark, from); at >= 0; at = hintTemplate_.find(mark, from)) {
    hint.append(hintTemplate_.mid(from, at - from));
    hint.append(channels);
    from = at + mark.length();
  }
  hint.append(hintTemplate_.mid(from));
  if (CError* error = setAttrText(CString("hint"), hint))
    return KEL_TRACE_CTX(error, getFullName());
  if (CWindowSharedData* shared = getViewSharedData()) {
    if (CError* error = shared->setHintView())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

} // namespace kel
