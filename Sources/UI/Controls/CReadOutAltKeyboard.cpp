// The single-line field's tab group and on-screen keyboard.

#include "UI/Controls/CReadOutAlt.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/ViewTreeState.h"
#include "UI/Windows/CGlobalSettings.h"

namespace kel {

namespace {

// These must equal the key codes onKeyPress() switches on, as the on-screen keys are sent to the
// field as key presses.
enum : i32 { kCodeEscape = 0xE001, kCodeBackspace = 0xE004, kCodeTab = 0xE005, kCodeEnter = 0xE006 };

} // namespace

// Dots and hashes would be read as path syntax, so they become "--" and the group stays one path
// element: "a.b" gives ".tab-group-value-list-a--b". Names that differ just in these characters
// share a list.
CString CReadOutAlt::tabGroupListPath(const CString& group) {
  CString path(".tab-group-value-list-");
  for (i32 i = 0; i < group.length(); ++i) {
    const u32 c = group.charAt(i);
    if (c == '.' || c == '#')
      path.append("--");
    else
      path.appendCode(c);
  }
  return path;
}

// The members of a group share one value list under the root view. The first to join creates it
// and each adds its full name at the end, so the order of joining is the tab order.
CError* CReadOutAlt::joinTabGroup() {
  const CString group = getAttrString("tab-group");
  if (group.isEmpty())
    return nullptr;
  tabGroupListPath_ = tabGroupListPath(group);
  CObject* root = getRootView() != nullptr ? static_cast<CObject*>(getRootView()) : this;
  auto* list = dynamic_cast<CValueList*>(root->findObject(tabGroupListPath_));
  if (list == nullptr) {
    const CString tag = getAttrString("value-list-manual-tag");
    CObject* made = nullptr;
    // The leading dot belongs to the path and not to the child's name, so mid(1) drops it.
    KEL_TRY(root->createChild(made, tag, tabGroupListPath_.mid(1), true, nullptr, nullptr));
    list = dynamic_cast<CValueList*>(made);
    if (list == nullptr)
      return KEL_ERROR("@kelstr_CReadOutAlt_init_FailTabGroupValueList Unable to create tab group value list");
  }
  CStringList members(list->getValues());
  members.add(getFullName());
  KEL_TRY(list->setValues(members));
  return nullptr;
}

// The name is taken off the list before the base class detaches the field, while its root and full
// name can still be looked up. Just the first match goes, and an error can only be logged as
// nothing is returned.
void CReadOutAlt::detachFromOwner() {
  CObject* root = getRootView();
  if (!tabGroupListPath_.isEmpty() && root != nullptr) {
    if (auto* list = dynamic_cast<CValueList*>(root->findObject(tabGroupListPath_))) {
      CStringList members;
      bool removed = false;
      for (const CString* member : list->getValues()) {
        if (!removed && *member == getFullName())
          removed = true;
        else
          members.add(*member);
      }
      if (CError* error = list->setValues(members))
        logAndDestroyError(KEL_TRACE(error));
    }
  }
  CView::detachFromOwner();
}

CError* CReadOutAlt::focusNextInTabGroup(bool backwards) {
  CObject* root = getRootView();
  if (tabGroupListPath_.isEmpty() || root == nullptr)
    return nullptr;
  auto* list = dynamic_cast<CValueList*>(root->findObject(tabGroupListPath_));
  if (list == nullptr)
    return nullptr;
  const CStringList& names = list->getValues();
  const i32 count = names.count();
  i32 i = -1;
  for (i32 k = 0; k < count && i < 0; ++k)
    if (names[k] == getFullName())
      i = k;
  if (i < 0)
    return nullptr;
  const i32 step = backwards ? -1 : 1;
  // The walk wraps at both ends: among three names, a step forward from 2 gives 3 and then 0. The
  // bound ends it when no member can take the focus, for instance when the field is alone in its
  // group.
  for (i32 tries = 0; tries < 2 * count; ++tries) {
    i += step;
    if (i < 0)
      i = count - 1;
    if (i >= count)
      i = 0;
    auto* candidate = dynamic_cast<CView*>(findObject(names[i]));
    // A name that no longer leads to a view is skipped, as is the field itself.
    if (candidate == nullptr || candidate == this)
      continue;
    if (candidate->getArea() == nullptr || !candidate->getArea()->isEffectivelyVisible() || disabledInTree(candidate))
      continue;
    CObject* window = getWindowObject();
    if (window == nullptr)
      return nullptr;
    CAttrMap data;
    data.findOrInsert(CString("key-focus-view"))->value.setText(candidate->getFullName());
    // onFocus() reads this flag and selects the whole text of a field reached by Tab.
    data.findOrInsert(CString("is-tab"))->value.setInt(1);
    KEL_TRY(window->runEvent(CString("change-key-focus"), &data));
    return nullptr;
  }
  return nullptr;
}

bool CReadOutAlt::showsVirtualKeyboard() {
  // Resolved at each call, so a change of the setting counts from the next focus or blur. Without
  // the settings object no keyboard is shown.
  CGlobalSettings* global = globalSettings_.resolve();
  return global != nullptr && global->getAttrBool("show-virtual-keyboard");
}

CError* CReadOutAlt::openVirtualKeyboard() {
  CObject* window = getWindowObject();
  if (window == nullptr)
    return nullptr;
  // The name of the last keyboard is kept on the window and not on the field, so a keyboard opened
  // by another field of the window is closed here too.
  const CString& last = window->getAttrString("last-virtual-keyboard");
  if (CObject* open = last.isEmpty() ? nullptr : findObject(last))
    KEL_TRY(open->runEvent(CString("close-window")));
  CAttrMap data;
  data.findOrInsert(CString("popup-tag"))->value.setText(getAttrString("virtual-keyboard-tag"));
  data.findOrInsert(CString("is-popup-toggle-always-create"))->value.setInt(1);
  data.findOrInsert(CString("window-alignment"))->value.setText(CString("bottom-local-center"));
  KEL_TRY(runEvent(CString("popup-toggle"), &data));
  // The popup's name is read after the toggle event has run, ready for the next call to close it.
  KEL_TRY(window->setAttrText(CString("last-virtual-keyboard"), getPopupState().localPopupName));
  return nullptr;
}

// Turns the label of an on-screen key into a key code and sends it as an ordinary key press, so
// typed characters meet the same limits and filters as those from a real keyboard.
CError* CReadOutAlt::onVirtualKeyboardPress(CAttrMap* data) {
  const CString key = data != nullptr ? kel::getAttrString(*data, CString("key")) : CString();
  if (key.isEmpty())
    return nullptr;
  const CString capsPath = kel::getAttrString(*data, CString("caps-button"));
  CObject* caps = capsPath.isEmpty() ? nullptr : findObject(capsPath);
  const bool capsOn = caps != nullptr && caps->getAttrBool("is-active");
  i32 code = 0;
  if (key == CString("OK")) {
    code = kCodeEnter;
  } else if (key == CString("Cancel")) {
    code = kCodeEscape;
  } else if (key == CString("Bkspace")) {
    code = kCodeBackspace;
  } else if (key == CString("Tab")) {
    code = kCodeTab;
  } else if (key == CString("CAPS")) {
    // With a caps button the key just flips its state and sends nothing. Without one, the code -1
    // is sent, which onKeyPress() ignores as it is below 1.
    if (caps != nullptr) {
      KEL_TRY(caps->setAttrInt(CString("is-active"), capsOn ? 0 : 1));
      return nullptr;
    }
    code = -1;
  } else {
    code = static_cast<i32>(key.charAt(0));
    // Letter labels are in capitals, so with caps off "Q" (81) becomes "q" (113). Digits and signs
    // pass unchanged.
    if (!capsOn && code >= 'A' && code <= 'Z')
      code += 'a' - 'A';
  }
  CAttrMap press;
  press.findOrInsert(CString("is-ctrl"))->value.setInt(0);
  press.findOrInsert(CString("is-shift"))->value.setInt(0);
  press.findOrInsert(CString("keycode"))->value.setInt(code);
  KEL_TRY(runEvent(CString("key-press"), &press));
  return nullptr;
}

} // namespace kel
