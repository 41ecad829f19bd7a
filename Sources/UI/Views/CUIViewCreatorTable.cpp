/*
 * Maps each creator tag of the view tree to its create and class registration functions; a row
 * with an empty tag and null functions ends the table.
 */
#include "UI/Views/CUIViewCreatorTable.h"

#include "UI/Views/CView.h"
#include "UI/Views/CViewColorSlot.h"
#include "UI/Views/CViewState.h"

namespace kel {

const CCreatorEntry kUIViewCreatorTable[] = {
    {"ui:view", &createObjectOf<CView>, &CView::registerClassInfo},
    {"ui:view-state", &createObjectOf<CViewState>, &CObject::registerClassInfo},
    {"ui:view-command", &createObjectOf<CViewCommand>, &CObject::registerClassInfo},
    {"ui:view-color-slot", &createObjectOf<CViewColorSlot>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
