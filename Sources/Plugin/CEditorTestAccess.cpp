#include "Plugin/CEditorTestAccess.h"

#include "Audio/VST/VST3InterfaceId.h"
#include "Core/CString.h"
#include "Core/Tree/CObject.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Presets/CInstancePresetSelector.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <new>

namespace kel {

using namespace Steinberg;

namespace {

template <class T>
T* find(CObject* root, FIDString path) {
  return root != nullptr && path != nullptr ? dynamic_cast<T*>(root->findObject(CString(path))) : nullptr;
}

// What one ui-param of a view shows: a parameter's element in one group, or
// in every group (-1).
struct SShown {
  std::string param;
  i32 group = 0;
  i32 element = 0;
};

void collectShown(CObject* object, std::vector<SShown>& shown, bool& hasPresetSelector) {
  if (dynamic_cast<CInstancePresetSelector*>(object) != nullptr)
    hasPresetSelector = true;
  if (auto* uiParam = dynamic_cast<CUIParam*>(object);
      uiParam != nullptr && dynamic_cast<CView*>(uiParam->getOwner()) != nullptr) {
    auto* bridge = dynamic_cast<CParamBridge*>(uiParam->findObject(CString(uiParam->getAttrString("bridge"))));
    if (bridge != nullptr) {
      bool isNumber = false;
      const i32 group = CString(uiParam->getAttrString("group-selector")).parseInt(0, &isNumber);
      const bool hasSelector = !isNumber && !uiParam->getAttrString("group-selector").isEmpty();
      shown.push_back({bridge->getAttrString("param").toStdString(), hasSelector ? -1 : group,
                       uiParam->getAttrInt("element")});
    }
  }
  for (CObject* child : object->getChildren())
    collectShown(child, shown, hasPresetSelector);
}

// Copies text to out (size bytes, terminated), cut where it does not fit;
// kResultFalse then.
tresult writeText(const std::string& text, char* out, int32 size) {
  const bool fits = text.size() < static_cast<size_t>(size);
  const size_t n = fits ? text.size() : static_cast<size_t>(size) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return fits ? kResultOk : kResultFalse;
}

// The host index of a parameter's element in group, -1 where none is.
i32 hostIndexOf(CObject* extList, const std::string& param, i32 group, i32 element) {
  i32 index = 0;
  for (CObject* ext : extList->getChildren()) {
    if (ext->getAttrString("param-name").toStdString() == param && ext->getAttrInt("group") == group &&
        ext->getAttrInt("element-index") == element)
      return index;
    ++index;
  }
  return -1;
}

// One line of listControls for each bridged ui-param of a view under object.
void collectControls(CObject* object, CObject* extList, std::string& text) {
  if (auto* uiParam = dynamic_cast<CUIParam*>(object); uiParam != nullptr) {
    auto* view = dynamic_cast<CView*>(uiParam->getOwner());
    auto* bridge =
        dynamic_cast<CParamBridge*>(uiParam->findObject(CString(uiParam->getAttrString("bridge"))));
    if (view != nullptr && bridge != nullptr) {
      const std::string param = bridge->getAttrString("param").toStdString();
      const i32 group = uiParam->getGroup();
      // The element the control addresses: its own "element" shifted by its
      // ui-param's (a readout makes its ui-param at run time and keeps the
      // element itself), as the control adds them.
      const i32 element = view->getAttrInt("element") + uiParam->getElementOffset();
      const i32 hostIndex = hostIndexOf(extList, param, group, element);
      f64 area[4] = {};
      view->getViewArea(area);
      text += view->getFullName().toStdString() + "\t" + view->getTag().toStdString() + "\t" + param + "\t" +
              std::to_string(group) + "\t" + std::to_string(element) + "\t" + std::to_string(hostIndex) +
              "\t" + std::to_string(static_cast<i64>(area[0])) + " " +
              std::to_string(static_cast<i64>(area[1])) + " " + std::to_string(static_cast<i64>(area[2])) +
              " " + std::to_string(static_cast<i64>(area[3])) + "\n";
    }
  }
  for (CObject* child : object->getChildren())
    collectControls(child, extList, text);
}

// One line of listPoints for each drawn point of a surface under object.
void collectPoints(CObject* object, CObject* extList, std::string& text) {
  if (auto* surface = dynamic_cast<CControlSurface*>(object); surface != nullptr) {
    // A ui-param's bridge path and the host index of its element for point p.
    const auto side = [&](CUIParam* uiParam, i32 p) {
      CParamBridge* bridge = uiParam != nullptr ? uiParam->getBridge() : nullptr;
      if (bridge == nullptr)
        return std::string("-\t-1");
      const i32 host = hostIndexOf(extList, bridge->getAttrString("param").toStdString(), uiParam->getGroup(),
                                   p + uiParam->getElementOffset());
      return bridge->getFullName().toStdString() + "\t" + std::to_string(host);
    };
    for (const auto& drawn : surface->drawnPoints) {
      const CControlSurfaceStructs::CLayerData* layer = surface->getLayer(drawn.ref.layer);
      if (layer == nullptr)
        continue;
      CUIParam* any = layer->uiParamX != nullptr ? layer->uiParamX : layer->uiParamY;
      text += surface->getFullName().toStdString() + "\t" + layer->name.toStdString() + "\t" +
              std::to_string(drawn.ref.point) + "\t" + std::to_string(any != nullptr ? any->getGroup() : 0) +
              "\t" + side(layer->uiParamX, drawn.ref.point) + "\t" + side(layer->uiParamY, drawn.ref.point) +
              "\t" + std::to_string(drawn.pixelX) + " " + std::to_string(drawn.pixelY) + "\n";
    }
  }
  for (CObject* child : object->getChildren())
    collectPoints(child, extList, text);
}

} // namespace

FUnknown* CEditorTestAccess::make(CObject* interfaceRoot) {
  // Asked at every query, so no host or other plug-in of a process the tests
  // did not start reaches the tree this way.
  const char* enabled = std::getenv(kEditorTestAccessVariable);
  if (enabled == nullptr || std::strcmp(enabled, "1") != 0)
    return nullptr;
  return new (std::nothrow) CEditorTestAccess(interfaceRoot);
}

tresult PLUGIN_API CEditorTestAccess::editUIParam(FIDString path, const double* normalized, int32 count) {
  CUIParam* uiParam = find<CUIParam>(root_, path);
  if (uiParam == nullptr || (normalized == nullptr && count > 0))
    return kInvalidArgument;
  uiParam->beginChange(0, 0);
  for (int32 i = 0; i < count; ++i)
    uiParam->setValue(0, -1, CUIParamValue(normalized[i]));
  uiParam->endChange();
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::readUIParam(FIDString path, double* plain) {
  CUIParam* uiParam = find<CUIParam>(root_, path);
  if (uiParam == nullptr || plain == nullptr)
    return kInvalidArgument;
  *plain = uiParam->getPlainValue(0)[0];
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::listUncontrolledParams(char* out, int32 size) {
  if (root_ == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  CObject* list = extParamList();
  CObject* ui = root_->findObject(CString("ui"));
  if (list == nullptr || ui == nullptr)
    return kInvalidArgument;
  std::vector<SShown> shown;
  bool hasPresetSelector = false;
  collectShown(ui, shown, hasPresetSelector);
  std::string text;
  for (CObject* ext : list->getChildren()) {
    const std::string param = ext->getAttrString("param-name").toStdString();
    const i32 group = ext->getAttrInt("group");
    const i32 element = ext->getAttrInt("element-index");
    bool found = false;
    for (const SShown& s : shown)
      found = found || (s.param == param && s.element == element && (s.group < 0 || s.group == group));
    if (!found)
      text += ext->getName().toStdString() + " " + ext->getAttrString("ext-name").toStdString() + "\n";
  }
  if (!hasPresetSelector)
    text += "program\n";
  return writeText(text, out, size);
}

CObject* CEditorTestAccess::extParamList() const {
  auto* instance = static_cast<CObject*>(root_->getAttrPointer("BaseConnectorRootPtr"));
  return instance != nullptr ? instance->findObject(CString("plugin.ext-param-list")) : nullptr;
}

tresult CEditorTestAccess::listUnder(FIDString path, char* out, int32 size,
                                     void (*collect)(CObject*, CObject*, std::string&)) {
  CObject* window = find<CObject>(root_, path);
  if (window == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  CObject* list = extParamList();
  if (list == nullptr)
    return kInvalidArgument;
  std::string text;
  collect(window, list, text);
  return writeText(text, out, size);
}

tresult PLUGIN_API CEditorTestAccess::listControls(FIDString path, char* out, int32 size) {
  return listUnder(path, out, size, &collectControls);
}

tresult PLUGIN_API CEditorTestAccess::listPoints(FIDString path, char* out, int32 size) {
  return listUnder(path, out, size, &collectPoints);
}

tresult PLUGIN_API CEditorTestAccess::readBridgeValues(FIDString path, int32 group, double* values, int32* count) {
  CParamBridge* bridge = find<CParamBridge>(root_, path);
  if (bridge == nullptr || count == nullptr || *count < 0 || (values == nullptr && *count > 0) ||
      !bridge->hasInfo())
    return kInvalidArgument;
  const i32 elements = bridge->getElementCount(group);
  // Room for every component of an element, of which the first is kept.
  std::vector<f64> element(static_cast<size_t>(std::max(bridge->getElementSize(), 1)) + 4, 0.0);
  for (i32 e = 0; e < elements && e < *count; ++e) {
    bridge->getValues(group, e, element.data());
    values[e] = element[0];
  }
  const bool fits = elements <= *count;
  *count = elements;
  return fits ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CEditorTestAccess::readSampleRates(FIDString path, double* sampleRate, double* processingRate) {
  CSampleRateMonitor* monitor = find<CSampleRateMonitor>(root_, path);
  if (monitor == nullptr || sampleRate == nullptr || processingRate == nullptr)
    return kInvalidArgument;
  *sampleRate = monitor->getSampleRate();
  *processingRate = monitor->getProcessingRate();
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::undo(FIDString path, char* title, int32 size) {
  return stepHistory(path, title, size, -1);
}

tresult PLUGIN_API CEditorTestAccess::redo(FIDString path, char* title, int32 size) {
  return stepHistory(path, title, size, 1);
}

tresult PLUGIN_API CEditorTestAccess::readShownFrames(FIDString path, int64* frames, int32* viewable) {
  CWindowRenderer* renderer = find<CWindowRenderer>(root_, path);
  if (renderer == nullptr || frames == nullptr || viewable == nullptr)
    return kInvalidArgument;
  *frames = renderer->getPresentedFrames();
  *viewable = renderer->isViewable() ? 1 : 0;
  return kResultOk;
}

tresult CEditorTestAccess::stepHistory(FIDString path, char* title, int32 size, i32 step) {
  CParamInterfaceClient* client = find<CParamInterfaceClient>(root_, path);
  if (client == nullptr || title == nullptr || size <= 0)
    return kInvalidArgument;
  title[0] = 0;
  // Titles: the history's start, then one per record; the position counts
  // the records applied, so the last one applied has its number.
  const i64 position = client->getUndoPosition();
  const i64 target = position + step;
  const CStringList& titles = client->getUndoTitles();
  const i64 record = step < 0 ? position : target;
  if (target < 0 || record < 1 || record >= titles.count())
    return kResultFalse;
  const std::string text = titles[static_cast<i32>(record)].toStdString();
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(title, text.data(), n);
  title[n] = 0;
  client->setUndoHistoryPos(static_cast<u32>(target));
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::queryInterface(const TUID interfaceId, void** obj) {
  if (obj == nullptr)
    return kInvalidArgument;
  if (sameInterfaceId(interfaceId, kEditorTestAccessId) || sameInterfaceId(interfaceId, FUnknown::iid)) {
    addRef();
    *obj = this;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API CEditorTestAccess::addRef() {
  return ++references_;
}

uint32 PLUGIN_API CEditorTestAccess::release() {
  const uint32 left = --references_;
  if (left == 0)
    delete this;
  return left;
}

} // namespace kel
