#include "UI/Controls/CUIControlCreatorTable.h"

#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CFrameBand.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CUIParamController.h"

namespace kel {

const CCreatorEntry kUIControlCreatorTable[] = {
    {"ui:frame-base", &createObjectOf<CFrame>, &CFrame::registerClassInfo},
    {"ui:shadow", &createObjectOf<CFrame>, &CFrame::registerClassInfo},
    {"ui:status-line-controller", &createObjectOf<CFrame>, &CFrame::registerClassInfo},
    {"ui:frame-band", &createObjectOf<CFrameBand>, &CFrame::registerClassInfo},
    {"ui:caption", &createObjectOf<CCaption>, &CCaption::registerClassInfo},
    {"ui:color-fill", &createObjectOf<CColorFill>, &CView::registerClassInfo},
    {"ui:picture", &createObjectOf<CPicture>, &CView::registerClassInfo},
    {"ui:color-picker", &createObjectOf<CColorPicker>, &CColorPicker::registerClassInfo},
    {"ui:gradient-base", &createObjectOf<CGradientBase>, &CView::registerClassInfo},
    {"ui:spotlight-base", &createObjectOf<CSpotlightBase>, &CView::registerClassInfo},
    {"ui:ui-param-controller", &createObjectOf<CUIParamController>, &CUIParamController::registerClassInfo},
    {"ui:knob", &createObjectOf<CKnob>, &CKnob::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
