/*
 * Turns a scale factor into a percentage title and a picked list entry back into a stored factor.
 * A pick passes from onSelectScale to setScale, which writes the shared attribute between two
 * rounds of window messages. The display goes the other way: the attribute handlers call
 * updateDropdown, which reads "scale" and sets the button. Only attrScaleUsesr does both, display
 * first and then store.
 */
#include "UI/Controls/CSelectorScale.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CSharedAttribute.h"
#include "UI/Controls/CButton.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>

namespace kel {

namespace {

// Halves move away from zero on both sides: 2.5 gives 3, and -2.5 gives -floor(3.0) = -3, where
// floor(x + 0.5) alone would give -2. The argument must be finite and fit an i64, since the cast
// is undefined otherwise.
i64 roundHalfAwayToI64(f64 x) {
  return static_cast<i64>(x < 0.0 ? -std::floor(0.5 - x) : std::floor(x + 0.5));
}

// The part before the last ';'; false when there is none.
bool shownPart(const CString& item, CString& out) {
  const i32 last = findLast(item, CString(";"));
  if (last < 0)
    return false;
  out = item.mid(0, last);
  return true;
}

// Four decimals of a 1/10000 count: 12500 -> "1.2500", -5 -> "-0.0005".
CString fixed4(i64 tenThousandths) {
  // The sign is taken off first because -5 / 10000 is 0 in integer division and the minus would be
  // lost.
  const bool negative = tenThousandths < 0;
  const i64 magnitude = negative ? -tenThousandths : tenThousandths;
  CString text(negative ? "-" : "");
  text.append(CString::fromInt64(magnitude / 10000));
  text.append(".");
  // Padded to four digits: 10500 leaves the remainder 500, which must read "1.0500" and not
  // "1.500".
  text.append(CString::fromInt64(magnitude % 10000, 4));
  return text;
}

} // namespace

CSelectorScale::~CSelectorScale() = default;

void CSelectorScale::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("scale"), &callMemberAttr<&CSelectorScale::attrScale>);
  info->addAttrHandler(CString("scale2"), &callMemberAttr<&CSelectorScale::attrScale2>);
  info->addAttrHandler(CString("scale-usesr"), &callMemberAttr<&CSelectorScale::attrScaleUsesr>);
  addMemberEvent<&CSelectorScale::onSelectScale>(info, "select-scale");
}

CError* CSelectorScale::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  dropdownButton_.bind(this, CString(), CString(), nullptr, CString("dropdown-button-path"));
  sharedAttribute_.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
  sharedAttribute2_.bind(this, CString(), CString(), nullptr, CString("shared-attribute2"));
  if (CError* error = updateDropdown())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Title and list entry are matched as text, so the shown part must be written exactly as built
// here: 1.25 becomes 125 and then "125%". The title is set before the list is looked up and so
// changes even without a list. When no entry matches, "selected-item" keeps its former value.
CError* CSelectorScale::updateDropdown() {
  CButton* button = dropdownButton_.resolve();
  if (button == nullptr)
    return nullptr;
  CString title = CString::fromInt64(roundHalfAwayToI64(getAttrDouble("scale") * 100.0));
  title.append("%");
  if (CError* error = button->setAttrText(CString("title"), title))
    return KEL_TRACE_CTX(error, getFullName());
  auto* list = dynamic_cast<CValueList*>(findObject(CString(".ui-scale-titles")));
  if (list == nullptr)
    return nullptr;
  const CStringList& items = list->getValues();
  for (i32 k = 0; k < items.count(); ++k) {
    CString shown;
    if (shownPart(items[k], shown) && shown == title) {
      if (CError* error = button->setAttrInt(CString("selected-item"), k))
        return KEL_TRACE_CTX(error, getFullName());
      break;
    }
  }
  return nullptr;
}

CError* CSelectorScale::attrScale(CAttrValue&) {
  if (CError* error = updateDropdown())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Refreshes the same display as attrScale; the title still comes from "scale", not from "scale2".
CError* CSelectorScale::attrScale2(CAttrValue&) {
  if (CError* error = updateDropdown())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorScale::attrScaleUsesr(CAttrValue&) {
  if (CError* error = updateDropdown())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setScale(getAttrDouble("scale")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorScale::onSelectScale(CAttrMap* data) {
  if (data == nullptr)
    return nullptr;
  CStringList parts;
  kel::getAttrString(*data, CString("text")).split(parts, ';', false, true);
  // "125%;1.25" splits into the title and the factor 1.25. A text with another number of parts is
  // ignored, and one that reads as zero is refused in setScale.
  if (parts.count() != 2)
    return nullptr;
  CAttrValue number;
  number.setText(parts[1]);
  if (CError* error = setScale(number.getDouble()))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorScale::tellWindows(i32 mode) {
  CWindowSharedData* shared = getViewSharedData();
  if (shared == nullptr)
    return nullptr;
  // A copy: a window may leave the list while it rescales.
  const CStringList paths = shared->getOpenWindows();
  for (i32 i = 0; i < paths.count(); ++i) {
    auto* window = dynamic_cast<CWindowRenderer*>(findObject(paths[i]));
    // A path from the copy may no longer lead to a window, or lead to one that is closing; both
    // are passed over.
    if (window == nullptr || window->isClosing())
      continue;
    // A fresh map for each window, so nothing a handler writes into it reaches the next one.
    CAttrMap request;
    request.findOrInsert(CString("mode"))->value.setInt(mode);
    if (CError* error = window->runEvent(CString("update-window-scale"), &request))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CSelectorScale::setScale(f64 scale) {
  CSharedAttribute* shared = sharedAttribute_.resolve();
  // The second attribute is only tested here, never written.
  if (shared == nullptr || sharedAttribute2_.resolve() == nullptr)
    return nullptr;
  // Also refuses NaN.
  if (!(scale > 0.0))
    return nullptr;
  CObject* root = getTreeRoot();
  // A fixed scale silences the windows but not the store, so the choice is still kept.
  const bool fixed = root != nullptr && root->getAttrDouble("VisualScale") != 0.0;
  if (!fixed)
    KEL_TRY(tellWindows(1));
  // Rounded to whole ten-thousandths before formatting: 1.25 gives 12500 and "1.2500", a third
  // gives 3333 and "0.3333".
  if (CError* error = shared->storeValue(fixed4(roundHalfAwayToI64(scale * 10000.0))))
    return KEL_TRACE_CTX(error, getFullName());
  if (!fixed)
    KEL_TRY(tellWindows(2));
  return nullptr;
}

} // namespace kel
