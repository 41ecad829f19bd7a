// The control surface's short commands: reset, selection steps, the freehand
// switch, the update timer and the filter-type popup's result.

#include "UI/Surface/CControlSurfaceEvents.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Text/CValueList.h"

namespace kel {

// The popup's result is not bound here, because onPopupResult extends the handler that CView
// already has.
void CControlSurfaceEvents::registerCommandHandlers(CObjectClassInfo* info) {
  addMemberEvent<&CControlSurfaceEvents::onReset>(info, "reset");
  addMemberEvent<&CControlSurfaceEvents::onSelNext>(info, "sel-next");
  addMemberEvent<&CControlSurfaceEvents::onSelPrev>(info, "sel-prev");
  addMemberEvent<&CControlSurfaceEvents::onToggleFreeformDrawing>(info, "toggle-freeform-drawing");
  addMemberEvent<&CControlSurfaceEvents::onUpdateTimer>(info, "update-timer");
  addMemberEvent<&CControlSurfaceEvents::onPerformCsvLoad>(info, "perform-csv-load");
  addMemberEvent<&CControlSurfaceEvents::onPerformCsvSave>(info, "perform-csv-save");
}

// Resets each active, editable layer as one undo step: the record is created first, its id goes
// with every resetPointParams call, and submitting it closes the step. Without an interface client
// nothing is reset.
CError* CControlSurfaceEvents::onReset(CAttrMap* data) {
  CAudioInterfaceClient* client = getInterfaceClient();
  if (client == nullptr)
    return nullptr;
  const CString title = data != nullptr ? kel::getAttrString(*data, CString("title")) : CString();
  const i32 group = data != nullptr ? kel::getAttrInt(*data, CString("group")) : 0;
  CString undoTitle;
  // A title "EQ" and a group named "Left" give "EQ (Left) reset"; without a title the group is not
  // looked up.
  if (title.isEmpty()) {
    undoTitle = CString("Control surface reset");
  } else {
    undoTitle = title;
    undoTitle.append(" (");
    undoTitle.append(client->getGroupName(group));
    undoTitle.append(") reset");
  }
  u32 id = CUIParamUndoGroup::kNoId;
  // The id has to exist before the loop, since with -1 each ui-param would make its own undo
  // record. A failure here leaves the layers as they were.
  if (CError* error = client->createUndoData(undoTitle, false, -1, id))
    return KEL_TRACE_CTX(error, getFullName());
  for (i32 l = 0; l < getLayerCount(); ++l) {
    const CLayerData& layer = *getLayer(l);
    if (!layer.isInactive && layer.isEditable)
      resetPointParams(l, -1, static_cast<i32>(id));
  }
  // Always one record, also when no layer took part.
  client->submitUndoData(id, CString());
  return nullptr;
}

CError* CControlSurfaceEvents::onSelNext() {
  // Selection steps do nothing in simple-xy mode, and the selection set is null until init has
  // made one.
  if (settings().isSimpleXyParamMode || selection() == nullptr)
    return nullptr;
  if (CError* error = selection()->selectAdjacent(1))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onSelPrev() {
  if (settings().isSimpleXyParamMode || selection() == nullptr)
    return nullptr;
  if (CError* error = selection()->selectAdjacent(-1))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onToggleFreeformDrawing(CAttrMap* data) {
  (void)data;
  const CLayerData* layer = getLayer(getCurrentLayer());
  if (layer == nullptr)
    return nullptr;
  // The layer's present state is passed inverted; setFreeformDrawing resamples or thins the points
  // and makes the undo step itself.
  if (CError* error = setFreeformDrawing(getCurrentLayer(), !layer->isFreeformDrawing))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onUpdateTimer() {
  // This only writes the queued changes; committing the undo group stays with the gesture's owner.
  if (CError* error = commitPendingChanges())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onPopupResult(CAttrMap* data) {
  if (CError* error = CView::onPopupResult(data))
    return KEL_TRACE_CTX(error, getFullName());
  if (selection() == nullptr || data == nullptr)
    return nullptr;
  const i32 index = kel::getAttrInt(*data, CString("index"));
  // The entry that removes a point depends on the mode; a negative value other than this code
  // changes nothing.
  const i32 removalCode = settings().isSimpleXyParamMode ? -1 : -2;
  // A copy: removing a point rewrites the selection.
  const std::vector<CPointRef> pairs = selection()->getSelectedPoints();
  for (const CPointRef& pair : pairs) {
    // A copied reference can outlive its point, so each one is looked up again before use.
    if (getPointRecordAt(pair) == nullptr)
      continue;
    CLayerData* layer = getLayer(pair.layer);
    auto* list = dynamic_cast<CValueList*>(findObject(layer->filterModeValueList));
    if (list == nullptr)
      continue;
    // Entries ahead of the filter modes come out negative: with two leading entries, index 0 gives
    // -2, index 1 gives -1 and index 5 gives mode 3.
    const i32 value = index - list->getLeadingCount();
    if (value == removalCode) {
      if (CError* error = removePoint(pair, false, -1, true))
        return KEL_TRACE_CTX(error, getFullName());
      return nullptr;
    }
    if (value >= 0 && layer->uiParamFilterMode != nullptr) {
      undoGroup().addParam(layer->uiParamFilterMode);
      layer->uiParamFilterMode->setPlainValue(pair.point, -1, CUIParamValue(static_cast<f64>(value)));
      undoGroup().commit(CString());
    }
  }
  return nullptr;
}

} // namespace kel
