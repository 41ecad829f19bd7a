#pragma once
// CSelectorScale (creator tag "ui:selector-scale"): the choice of the
// editor's visual size. It shows "scale" (bound to the stored setting) as a
// percentage in the title of the drop-down button "dropdown-button-path" and
// selects the entry of ".ui-scale-titles" ("<shown>;<scale>") whose shown part
// matches; "select-scale" {"text": "<shown>;<scale>"} from the button's popup
// stores the scale with four decimals through "shared-attribute" and, unless
// the tree's root has a "VisualScale" (the host fixes the scale), has every
// open window save its position ("update-window-scale" mode 1) before the
// store and rescale (mode 2) after it. "shared-attribute2" must resolve for
// anything to be stored. A scale that is not positive is refused: once
// stored it would size every window to nothing on the next start.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

namespace kel {

class CButton;
class CSharedAttribute;

class CSelectorScale : public CView {
public:
  CSelectorScale() = default;
  ~CSelectorScale() override;

  // CView's registration, then "scale", "scale2", "scale-usesr" and the
  // event "select-scale".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;

  [[nodiscard]] virtual CError* attrScale(CAttrValue& value);
  [[nodiscard]] virtual CError* attrScale2(CAttrValue& value);
  [[nodiscard]] virtual CError* attrScaleUsesr(CAttrValue& value);
  [[nodiscard]] virtual CError* onSelectScale(CAttrMap* data);

  [[nodiscard]] CError* updateDropdown();
  [[nodiscard]] CError* setScale(f64 scale);

private:
  [[nodiscard]] CError* tellWindows(i32 mode);

  CTarget<CButton*> dropdownButton_;
  CTarget<CSharedAttribute*> sharedAttribute_;
  CTarget<CSharedAttribute*> sharedAttribute2_;
};

} // namespace kel
