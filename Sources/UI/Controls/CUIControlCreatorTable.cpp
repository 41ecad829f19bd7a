/*
 * Ties the tag names of the basic controls to the function that creates each object and the
 * function that registers its class. The rows hold data alone: nothing runs until a reader of the
 * table picks a row and calls its pointers. The table's own header must stay included, since its
 * extern declaration gives the const array external linkage; without it other units could not link
 * to the name. CColorFill, CSelectorFPS and CSelectorSharedAttr have no include under their own
 * names and come in through other headers, so removing an include that looks unused can break the
 * build.
 */
#include "UI/Controls/CUIControlCreatorTable.h"

#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CFrameBand.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Surface/CControlSurfaceLayer.h"
#include "UI/Surface/CGraph.h"
#include "UI/Surface/CGraphLogLines.h"
#include "UI/Surface/CGraphSampleRate.h"

namespace kel {

// Each row holds a tag, a creator and a registration function. Tags may share a class:
// "ui:frame-base" and "ui:shadow" both create a CFrame. The class created and the class registered
// may differ: CStatusLineController and CFrameBand register as CFrame, and CSpotlightBase,
// CPicture, CGradientBase, CColorFill and CMouseMoveNotifier as CView. If one of these gains
// handlers of its own, its third column must change too, or they stay unregistered. The header
// declares the array without a size, so a reader cannot count the rows; the row with null pointers
// marks the end and must stay last.
const CCreatorEntry kUIControlCreatorTable[] = {
    {"ui:frame-base", &createObjectOf<CFrame>, &CFrame::registerClassInfo},
    {"ui:shadow", &createObjectOf<CFrame>, &CFrame::registerClassInfo},
    {"ui:status-line-controller", &createObjectOf<CStatusLineController>, &CFrame::registerClassInfo},
    {"ui:frame-band", &createObjectOf<CFrameBand>, &CFrame::registerClassInfo},
    {"ui:button-base", &createObjectOf<CButton>, &CButton::registerClassInfo},
    {"ui:button-ab", &createObjectOf<CButtonAB>, &CButtonAB::registerClassInfo},
    {"ui:button-ok", &createObjectOf<CButtonOK>, &CButtonOK::registerClassInfo},
    {"ui:selector-fps", &createObjectOf<CSelectorFPS>, &CSelectorFPS::registerClassInfo},
    {"ui:selector-shared-attr", &createObjectOf<CSelectorSharedAttr>, &CSelectorSharedAttr::registerClassInfo},
    {"ui:selector-scale", &createObjectOf<CSelectorScale>, &CSelectorScale::registerClassInfo},
    {"ui:selector-group-minimal2", &createObjectOf<CSelectorGroupMinimal>, &CSelectorGroupMinimal::registerClassInfo},
    {"ui:win-error-message", &createObjectOf<CWinErrorMessage>, &CWinErrorMessage::registerClassInfo},
    {"ui:history", &createObjectOf<CHistory>, &CHistory::registerClassInfo},
    {"ui:last-check-date", &createObjectOf<CLastCheckDate>, &CLastCheckDate::registerClassInfo},
    {"ui:mouse-move-notifier", &createObjectOf<CMouseMoveNotifier>, &CView::registerClassInfo},
    {"ui:caption", &createObjectOf<CCaption>, &CCaption::registerClassInfo},
    {"ui:color-fill", &createObjectOf<CColorFill>, &CView::registerClassInfo},
    {"ui:picture", &createObjectOf<CPicture>, &CView::registerClassInfo},
    {"ui:color-picker", &createObjectOf<CColorPicker>, &CColorPicker::registerClassInfo},
    {"ui:gradient-base", &createObjectOf<CGradientBase>, &CView::registerClassInfo},
    {"ui:spotlight-base", &createObjectOf<CSpotlightBase>, &CView::registerClassInfo},
    {"ui:control-array", &createObjectOf<CControlArray>, &CControlArray::registerClassInfo},
    {"ui:ui-param-controller", &createObjectOf<CUIParamController>, &CUIParamController::registerClassInfo},
    {"ui:knob", &createObjectOf<CKnob>, &CKnob::registerClassInfo},
    {"ui:readout-alt", &createObjectOf<CReadOutAlt>, &CReadOutAlt::registerClassInfo},
    {"ui:knob-labels", &createObjectOf<CKnobLabels>, &CKnobLabels::registerClassInfo},
    {"ui:param-group-controller", &createObjectOf<CParamGroupController>, &CParamGroupController::registerClassInfo},
    {"ui:multichange-display", &createObjectOf<CMultiChangeDisplay>, &CMultiChangeDisplay::registerClassInfo},
    {"ui:multichange-display-item", &createObjectOf<CView>, &CView::registerClassInfo},
    {"ui:scroller-bar", &createObjectOf<CScrollerBar>, &CScrollerBar::registerClassInfo},
    {"ui:simple-slider", &createObjectOf<CSimpleSlider>, &CSimpleSlider::registerClassInfo},
    {"ui:readout", &createObjectOf<CReadOut>, &CReadOut::registerClassInfo},
    {"ui:graph", &createObjectOf<CGraph>, &CGraph::registerClassInfo},
    {"ui:graph-log-lines", &createObjectOf<CGraphLogLines>, &CGraphLogLines::registerClassInfo},
    {"ui:graph-sample-rate", &createObjectOf<CGraphSampleRate>, &CGraphSampleRate::registerClassInfo},
    {"ui:control-surface", &createObjectOf<CControlSurface>, &CControlSurface::registerClassInfo},
    {"ui:control-surface-layer", &createObjectOf<CControlSurfaceLayer>, &CControlSurfaceLayer::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
