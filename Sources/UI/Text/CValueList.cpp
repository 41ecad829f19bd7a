/*
 * Gathers item strings, derives their titles and announces changes. The attributes are read in
 * init, but the first build waits for initChilds, because manual items come from child objects. In
 * updateValues the leading entries go in first, then those of buildValues; the result is capped,
 * split into titles and texts, and stored if it differs from the stored lists. The
 * "values-changed" event then reaches onValuesChanged, which passes it on to the listeners.
 */
#include "UI/Text/CValueList.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

namespace {

bool sameLists(const CStringList& a, const CStringList& b) {
  if (a.count() != b.count())
    return false;
  for (i32 i = 0; i < a.count(); ++i)
    if (!(a[i] == b[i]) || a[i].length() != b[i].length())
      return false;
  return true;
}

// One level of the manual-item walk: text of "content" and "ui:textview-br"
// children gathers in text; each paragraph flushes it and walks its own children.
void collectItems(CObject* object, CStringList& list, CString& text) {
  for (i32 i = 0; i < object->getChildCount(); ++i) {
    CObject* child = object->getChild(i);
    const CString& tag = child->getTag();
    if (tag == CString("content")) {
      text.append(child->getAttrString("value"));
    } else if (tag == CString("ui:textview-br")) {
      text.append("[BR]");
    } else if (tag == CString("ui:textview-p")) {
      const CString& content = child->getAttrString("content");
      if (!content.isEmpty())
        text.append(content);
      // Text gathered before a paragraph joins that paragraph's own "content" attribute, so "A"
      // followed by a paragraph "B" gives one item "AB".
      if (!text.isEmpty()) {
        list.add(text);
        text.clear();
      }
      CString inner;
      // The paragraph's own item is already in the list, so its children's items follow it. The
      // call leaves unflushed text in inner, which has to be added here or it would be lost.
      collectItems(child, list, inner);
      if (!inner.isEmpty())
        list.add(inner);
    }
  }
}

} // namespace

CValueList::~CValueList() = default;

void CValueList::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("max-capacity"), &callMemberAttr<&CValueList::attrMaxCapacity>);
  addMemberEvent<&CValueList::onUpdateValues>(info, "update-values");
  addMemberEvent<&CValueList::onValuesChanged>(info, "values-changed");
}

CError* CValueList::init() {
  KEL_TRY(CObject::init());
  addEmptyValue_ = getAttrBool("add-empty-value");
  addManualItems_ = getAttrBool("is-add-manual-items");
  separator_ = getAttrString("separator-char");
  return nullptr;
}

CError* CValueList::initChilds() {
  KEL_TRY(CObject::initChilds());
  KEL_TRY(updateValues());
  KEL_TRY(notifyListeners(CString("value-list-ready"), kNotifyDirect));
  return nullptr;
}

CError* CValueList::setValues(const CStringList& values) {
  titles_ = values;
  texts_ = values;
  KEL_TRY(runEvent(CString("values-changed")));
  return nullptr;
}

CError* CValueList::updateValues() {
  CStringList list;
  if (addEmptyValue_)
    list.add(kEmptyValue);
  if (addManualItems_)
    addManualItems(this, list);
  // Counted before buildValues so that the limit spares the leading entries: a capacity of 3 with
  // one leading entry allows 4 items. Zero or less means no limit.
  const i32 leading = list.count();
  KEL_TRY(buildValues(list));
  leadingCount_ = leading;

  if (maxCapacity_ > 0 && list.count() > maxCapacity_ + leading)
    list.setCount(maxCapacity_ + leading);
  // The whole texts are copied before the loop shortens list in place. With ";" as separator,
  // "a;b;c" keeps its text and gets the title "a;b".
  CStringList texts(list);
  if (!separator_.isEmpty()) {
    for (CString* item : list) {
      const i32 at = findLast(*item, separator_);
      if (at >= 0)
        *item = item->mid(0, at);
    }
  }
  // Titles alone would not do, since "A;1" and "A;2" share one title.
  if (sameLists(list, titles_) && sameLists(texts, texts_))
    return nullptr;
  titles_ = list;
  texts_ = texts;
  KEL_TRY(runEvent(CString("values-changed")));
  return nullptr;
}

void CValueList::addManualItems(CObject* object, CStringList& list) {
  CString text;
  collectItems(object, list, text);
  if (!text.isEmpty())
    list.add(text);
}

CError* CValueList::buildValues(CStringList& list) {
  addManualItems(this, list);
  return nullptr;
}

CError* CValueList::onValuesChanged() {
  KEL_TRY(notifyListeners(CString("values-changed"), kNotifyDirect));
  return nullptr;
}

CError* CValueList::onUpdateValues() {
  KEL_TRY(updateValues());
  return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttrValue& value) {
  const i32 limit = value.getInt();
  if (limit == maxCapacity_)
    return nullptr;
  maxCapacity_ = limit;
  KEL_TRY(updateValues());
  return nullptr;
}

bool isSelectableListItem(const CString& item) {
  return !(item == CString(CValueList::kSeparatorItem)) && !item.startsWith(CString(CValueList::kNotAvailableMark));
}

void setNotAvailableMark(CString& item, bool remove) {
  const CString mark(CValueList::kNotAvailableMark);
  if (remove) {
    if (item.startsWith(mark))
      item = item.mid(mark.length());
    return;
  }
  if (!isSelectableListItem(item))
    return;
  CString prefixed(mark);
  prefixed.append(item);
  item = prefixed;
}

i32 findLast(const CString& text, const CString& needle) {
  i32 last = -1;
  // Searching on from one past each hit also finds overlapping matches: "aa" in "aaa" gives 1.
  for (i32 at = text.find(needle); at >= 0; at = text.find(needle, at + 1))
    last = at;
  return last;
}

} // namespace kel
