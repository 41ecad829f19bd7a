#pragma once
// CSelector: a row of buttons built at run time, one of which is active.
// One button per item text of the value list "button-title-list" (else
// "button-count" buttons titled "?"), each a child "button<i>" made from
// "button-tag" and wired with view commands (from "view-command-tag", with a
// parameter holder from "run-event-params-tag" holding one record from
// "param-data-tag": "index" = i) so that its mouse events come back to the
// selector as "button-released", "button-cancelled-r", "button-pressed-r",
// "button-released-r", "button-enter", "button-exit" and "button-xbutton",
// each carrying "index". A release makes that button active
// (setActiveButton(i, true)) and all others inactive. The buttons are rebuilt
// on every "values-changed" of the list; the old ones are hidden at once and
// released later.
//
// With "separator-char", a title reads "<shown><sep><identity>": the button
// shows the part before the last separator, and a rebuild keeps the active
// index only while the identity of the button there is unchanged (else the
// first button becomes active).
//
// Two selectors store the choice through the shared attribute named by
// "shared-attribute" and follow it through their "value" attribute, which
// the document binds to that shared attribute:
//   CSelectorFPS ("ui:selector-fps")          the value is the title (a number)
//   CSelectorSharedAttr ("ui:selector-shared-attr")  the value is the index
//                                            plus "value-incr"
// They store only on the path of a click, so the echo changes nothing.
//
// Ownership: the buttons are children of the selector; buttons_ only lists
// them. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

#include <vector>

namespace kel {

class CSharedAttribute;
class CValueList;

class CSelector : public CView {
public:
  CSelector() = default;
  ~CSelector() override;

  // CView's registration, then "active-button" and the eight events.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;

  [[nodiscard]] virtual CError* refreshActiveButton();
  [[nodiscard]] virtual CError* setActiveButton(i32 index, bool fromUser);
  [[nodiscard]] virtual CError* attrActiveButton(CAttrValue& value);
  [[nodiscard]] virtual CError* onButtonEnter(CAttrMap* data);
  [[nodiscard]] virtual CError* onButtonExit(CAttrMap* data);
  [[nodiscard]] virtual CError* onButtonCancelledR(CAttrMap* data);
  [[nodiscard]] virtual CError* onButtonPressedR(CAttrMap* data);
  [[nodiscard]] virtual CError* onButtonReleased(CAttrMap* data);
  [[nodiscard]] virtual CError* onButtonReleasedR(CAttrMap* data);
  [[nodiscard]] virtual CError* onButtonXButton(CAttrMap* data);
  [[nodiscard]] virtual CError* onRebuildButtons();
  [[nodiscard]] virtual CError* restoreActiveByTitle(const CString& previousRealTitle);

  [[nodiscard]] CError* rebuildButtons();

  i32 getActiveIndex() const noexcept { return activeIndex_; }
  i32 getButtonCount() const noexcept { return static_cast<i32>(buttons_.size()); }
  CView* getButton(i32 index) const { return buttons_[static_cast<std::size_t>(index)]; }

protected:
  i32 activeIndex_ = -2;
  std::vector<CView*> buttons_;
  CTarget<CValueList*> titleList_;
  CString separator_;
};

class CSelectorFPS : public CSelector {
public:
  CSelectorFPS() = default;
  ~CSelectorFPS() override;

  // The selector's registration, then "value".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* setActiveButton(i32 index, bool fromUser) override;
  [[nodiscard]] virtual CError* attrValue(CAttrValue& value);
  // Makes the button whose title reads as "value" active (none: -1).
  [[nodiscard]] CError* syncFromValue();

private:
  CTarget<CSharedAttribute*> sharedAttribute_;
};

class CSelectorSharedAttr : public CSelector {
public:
  CSelectorSharedAttr() = default;
  ~CSelectorSharedAttr() override;

  // The selector's registration, then "value".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* setActiveButton(i32 index, bool fromUser) override;
  [[nodiscard]] virtual CError* attrValue(CAttrValue& value);

private:
  CTarget<CSharedAttribute*> sharedAttribute_;
  i32 valueIncrement_ = 0;
};

} // namespace kel
