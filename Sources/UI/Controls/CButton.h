#pragma once
// CButton (creator tag "ui:button-base"): the toolkit's button, a frame that
// shows the view states "pushed", "hover", "active" and "temp-pushed" and
// keeps an active flag. What a click does is left to the commands bound to
// its events; the button supplies the states and flags they rely on:
//   - pushed: set by a press, cleared by the release, the cancel and an
//     opened popup. Leaving the button while pushed clears "hover pushed",
//     coming back sets both again; pushed itself stays until the release.
//   - active ("is-active"): may be bound to the ui-param child
//     ".ui-param-activity" (plain value 1.0 on, 0.0 off; the value read back
//     is rounded half away from zero). The "active" state shows active
//     exclusive-or "is-inverse". Each change sends "state-changed".
//   - "is-shadow-hidden": while "ui-style-shadow-hidden", while pushed, or
//     while active unless "is-checkbox".
//   - "shared-attr-toggle" toggles the boolean of the shared attribute named
//     by "shared-attribute" (anything not true becomes "true").
//   - disabled: "is-disabled", an inactive activity parameter, or an empty
//     item list.
//   - "is-picture": draws image "image-set-index" of its "image-set-range"
//     instead of the frame, aligned by "pic-alignment-h"/"-v", and sizes its
//     compact size to that image.
//   - right-button events work only with "is-right-click-allowed".
// The item list ("item-list"), its popup and the stepping through it by the
// extra buttons and the wheel live in CButtonItemList.cpp.
//
// Attributes read once in init: "shared-attribute", "is-mouse-wheel-disabled",
// "is-picture", "is-x-button-allowed", "pic-alignment-h", "pic-alignment-v",
// "is-inverse", "is-checkbox", "is-right-click-allowed", "item-list".
//
// Ownership: nothing owned but the picture's rendered layers.
// Threads: user-interface thread; draw in render jobs.

#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"
#include "UI/Text/CDynList.h"

namespace kel {

class CGlobalSettings;
class CSharedAttribute;
class CUIParam;

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
  CButton() = default;
  ~CButton() override;

  // The frame's registration, then the button's attributes and events.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides of the view and the frame
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* attrIsDisabled(CAttrValue& value) override;
  [[nodiscard]] CError* setDisabled(bool disabled) override;
  [[nodiscard]] CError* onMouseCancel() override;
  [[nodiscard]] CError* onMouseCancelR() override;
  [[nodiscard]] CError* onMouseEnterTop() override;
  [[nodiscard]] CError* onMouseExitTop() override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePressR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseXbuttonRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onPopupClosed() override;
  [[nodiscard]] CError* onPopupToggle(CAttrMap* data) override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  [[nodiscard]] CError* measure() override { return updateCompactSize(); }
  void draw(CWindowRendererThread& job) override;
  bool prepareDraw() override;

  //==== handlers
  [[nodiscard]] virtual CError* attrImageSetIndex(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsItemListEmpty(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsActive(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsTempPushed(CAttrValue& value);
  [[nodiscard]] virtual CError* attrSelectedItem(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTitle(CAttrValue& value);
  [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
  [[nodiscard]] virtual CError* onItemListUpdated();
  [[nodiscard]] virtual CError* onPopupToggleCheckPress(CAttrMap* data);
  [[nodiscard]] virtual CError* onPopupToggleCheckRelease();
  [[nodiscard]] virtual CError* onSharedAttrToggle();
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;
  // Picture mode: "compact-width"/"compact-height" from the picture's
  // unscaled size; nothing otherwise.
  [[nodiscard]] virtual CError* updateCompactSize();
  // Steps to the next selectable item (step +1 or -1, wrapping) and runs
  // "popup-result" with it; nothing when no other item is selectable.
  [[nodiscard]] virtual CError* selectNextItem(i32 step, bool combineChanges);
  // Told whenever the pushed look changes.
  [[nodiscard]] virtual CError* onPushedChanged(bool pushed);

  //==== operations
  [[nodiscard]] CError* setActive(bool active, bool writeParam);
  [[nodiscard]] CError* updateItemListState();

  bool isActiveFlag() const noexcept { return isActive_; }
  bool isPushed() const noexcept { return isPushed_; }
  bool isPictureMode() const noexcept { return isPictureMode_; }
  i32 getImageSetIndex() const noexcept { return imageSetIndex_; }
  void getPictureOffset(i32& x, i32& y) const noexcept {
    x = pictureOffset_[0];
    y = pictureOffset_[1];
  }
  // The item list, or null without one.
  CDynListObject* getItemList() { return itemList_.resolve(); }

protected:
  // The activity parameter while it counts: the handler in id mode, all
  // counted ui-params active, and the registration matched.
  CUIParam* activityParam() const;
  [[nodiscard]] CError* updateShadowHidden(bool pushed);
  [[nodiscard]] CError* applyDisabled(bool isDisabledAttr);
  bool isPopupOpen();
  bool isAnyDisabled() const;

private:
  [[nodiscard]] CError* press(const char* event, CAttrMap* data);
  [[nodiscard]] CError* release(const char* event, CAttrMap* data);
  [[nodiscard]] CError* bindItemList();

  CTarget<CGlobalSettings*> globalSettings_;
  CPreparedImageList picture_;
  i32 pictureAlignH_ = -1;
  i32 pictureAlignV_ = -1;
  i32 imageSetIndex_ = 0;
  bool isActive_ = false;
  bool isInverse_ = false;
  bool isCheckbox_ = false;
  bool isMouseWheelDisabled_ = false;
  bool isPictureMode_ = false;
  bool isPushed_ = false;
  bool isRightClickAllowed_ = false;
  bool isTempPushed_ = false;
  bool isXButtonAllowed_ = false;
  // Set while "is-active" echoes the parameter, so its handler stays quiet.
  bool isQuietActive_ = false;
  bool isInitDone_ = false;
  CTarget<CDynListObject*> itemList_;
  i32 pictureOffset_[2] = {};
  CTarget<CSharedAttribute*> sharedAttribute_;
  i32 activityId_ = -1;
};

} // namespace kel
