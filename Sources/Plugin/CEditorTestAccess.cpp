/*
 * Reports the state of a live editor to a test, and makes a few edits in it, by walking the object
 * tree under root_. make hands out the reference-counted object only when an environment variable
 * allows it, and release deletes it. Calls that take a path resolve it with find and answer
 * kInvalidArgument when nothing of the wanted type is there. Listings asked for by path go through
 * listUnder, which gives a collect function the object found and the host's parameter list. The
 * collect functions recurse through the children and append a line of tab-separated fields per
 * item, which writeText then copies into the caller's buffer.
 */
#include "Plugin/CEditorTestAccess.h"

#include "Audio/VST/VST3InterfaceId.h"
#include "Core/CString.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CSharedAttribute.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CRulerArea.h"
#include "UI/Presets/CInstancePresetSelector.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Text/CCaptionText.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <new>

namespace kel {

using namespace Steinberg;

namespace {

// The cast makes an object of another type look like a missing one, so a caller needs a single
// null test for a null root, a null path, an unknown path and a wrong type.
template <class T>
T* find(CObject* root, FIDString path) {
  return root != nullptr && path != nullptr ? dynamic_cast<T*>(root->findObject(CString(path))) : nullptr;
}

// What one ui-param of a view shows: a parameter's element in one group, or
// in every group (-1).
struct SShown {
  // The bridge's "param" attribute, compared as text with "param-name" in the host's parameter
  // list.
  std::string param;
  i32 group = 0;
  i32 element = 0;
};

// Walks depth first and only adds: entries are appended, and hasPresetSelector is set but not
// cleared, so the caller starts it at false. object must not be null.
void collectShown(CObject* object, std::vector<SShown>& shown, bool& hasPresetSelector) {
  if (dynamic_cast<CInstancePresetSelector*>(object) != nullptr)
    hasPresetSelector = true;
  // A ui-param counts only when a view owns it directly; one held by some other object shows
  // nothing.
  if (auto* uiParam = dynamic_cast<CUIParam*>(object);
      uiParam != nullptr && dynamic_cast<CView*>(uiParam->getOwner()) != nullptr) {
    auto* bridge = dynamic_cast<CParamBridge*>(uiParam->findObject(CString(uiParam->getAttrString("bridge"))));
    if (bridge != nullptr) {
      // "group-selector" holds either a fixed group number or the path of a selector. Text that is
      // no number means a selector, whose choice can change, so the entry covers every group: "3"
      // gives group 3, a path gives -1.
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
  // The test is strict because the terminator needs a byte of its own. With size 4, "abc" fits;
  // "abcd" is cut to "abc" and reported as kResultFalse.
  const bool fits = text.size() < static_cast<size_t>(size);
  // size must be at least 1, or size - 1 would wrap to a huge count; the callers turn away
  // anything smaller before they come here.
  const size_t n = fits ? text.size() : static_cast<size_t>(size) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return fits ? kResultOk : kResultFalse;
}

// The host index of a parameter's element in group, -1 where none is.
i32 hostIndexOf(CObject* extList, const std::string& param, i32 group, i32 element) {
  // The index is the child's position in the list, so children that do not match are counted too.
  // Where two entries match, the first wins.
  i32 index = 0;
  for (CObject* ext : extList->getChildren()) {
    if (ext->getAttrString("param-name").toStdString() == param && ext->getAttrInt("group") == group &&
        ext->getAttrInt("element-index") == element)
      return index;
    ++index;
  }
  return -1;
}

// Whether the view and its owners show.
bool isShown(const CView* view) {
  // A view without an area counts as hidden.
  return view->getArea() != nullptr && view->getArea()->isEffectivelyVisible();
}

// Halves go away from zero: 10.5 gives "11" and -0.5 gives "-1".
std::string rounded(f64 value) {
  return std::to_string(static_cast<i64>(std::lround(value)));
}

// "<x> <y> <width> <height>\t<shown>": the view's area in window device
// pixels, and 1 where it and its owners show.
std::string areaAndShown(CView* view) {
  f64 area[4] = {};
  view->getViewArea(area);
  return rounded(area[0]) + " " + rounded(area[1]) + " " + rounded(area[2]) + " " + rounded(area[3]) + "\t" +
         (isShown(view) ? "1" : "0");
}

// One line of listControls: the view, what it shows and where it is.
void addControl(std::string& text, CView* view, const std::string& param, i32 group, i32 element, i32 hostIndex,
                bool isRowButton = false) {
  // The area's fractions are cut here, not rounded as in areaAndShown: 10.9 is written as 10. The
  // last field can be "1" only for a row button; other controls have "0" there whatever their
  // state.
  f64 area[4] = {};
  view->getViewArea(area);
  text += view->getFullName().toStdString() + "\t" + view->getTag().toStdString() + "\t" + param + "\t" +
          std::to_string(group) + "\t" + std::to_string(element) + "\t" + std::to_string(hostIndex) + "\t" +
          std::to_string(static_cast<i64>(area[0])) + " " + std::to_string(static_cast<i64>(area[1])) + " " +
          std::to_string(static_cast<i64>(area[2])) + " " + std::to_string(static_cast<i64>(area[3])) + "\t" +
          (isRowButton && view->getAttrBool("is-active") ? "1" : "0") + "\n";
}

// "@" and the path of the shared setting holder names ("shared-attribute"),
// or nothing.
std::string settingOf(CObject* holder) {
  // The name is looked up from holder. One that leads to no shared setting is still reported, as
  // written, so the control does not drop out of the list.
  const CString& name = holder->getAttrString("shared-attribute");
  if (name.isEmpty())
    return {};
  auto* setting = dynamic_cast<CSharedAttribute*>(holder->findObject(name));
  return "@" + (setting != nullptr ? setting->getFullName() : name).toStdString();
}

// One line of listControls for each control under object: a view with a
// bridged ui-param, a view bound to a shared setting, each button of a row
// that stores a setting, the group selector's drop-down.
void collectControls(CObject* object, CObject* extList, std::string& text) {
  // The kinds are tried in this order and an object is handled as the first that fits. The
  // ui-param and row branches fall through to the children at the end; the scale and group
  // selector branches return and so hide their subtree.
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
      // A view with element 2 and a ui-param offset of 1 is listed as element 3. A parameter the
      // host list lacks still gets its line, with host index -1.
      addControl(text, view, param, group, element, hostIndexOf(extList, param, group, element));
    } else if (view != nullptr) {
      // Without a bridge the ui-param may still be bound to a shared setting. The parameter field
      // then holds "@" and the setting's path, and the host index is -1, as a setting has no entry
      // in the host list.
      if (const std::string setting = settingOf(uiParam); !setting.empty())
        addControl(text, view, setting, 0, 0, -1);
    }
  } else if (auto* row = dynamic_cast<CSelector*>(object); row != nullptr) {
    // The buttons are made at run time as "button<i>"; a rebuild hides the
    // old ones at once.
    if (const std::string setting = settingOf(row); !setting.empty())
      for (CObject* child : row->getChildren()) {
        auto* button = dynamic_cast<CView*>(child);
        const std::string name = child->getName().toStdString();
        // rfind from position 0 tests the prefix only, and the length test asks for something
        // after it. "button3" passes and is listed as element 3, the number that tells the buttons
        // of one row apart.
        if (button != nullptr && isShown(button) && name.rfind("button", 0) == 0 && name.size() > 6)
          addControl(text, button, setting, 0, std::atoi(name.c_str() + 6), -1, true);
      }
  } else if (auto* scale = dynamic_cast<CSelectorScale*>(object); scale != nullptr) {
    if (const std::string setting = settingOf(scale); !setting.empty())
      addControl(text, scale, setting, 0, 0, -1);
    return; // its drop-down button is the selector itself
  } else if (auto* groups = dynamic_cast<CSelectorGroupMinimal*>(object); groups != nullptr) {
    // It shows the group parameter its group selector edits.
    CObject* selector = groups->findObject(CString(groups->getAttrString("group-selector")));
    // With no selector there is no parameter to name, so neither a line nor the subtree is
    // reported.
    if (selector == nullptr)
      return;
    // The first bridged ui-param of the selector stands for the whole drop-down; the break keeps
    // it to one line. Group and element are given as 0.
    for (CObject* child : selector->getChildren())
      if (auto* groupParam = dynamic_cast<CUIParam*>(child); groupParam != nullptr && groupParam->getBridge() != nullptr) {
        const std::string param = groupParam->getBridge()->getAttrString("param").toStdString();
        addControl(text, groups, param, 0, 0, hostIndexOf(extList, param, 0, 0));
        break;
      }
    return;
  }
  // Also reached for a row whose buttons were just listed, so a control nested in a row gets its
  // own line as well.
  for (CObject* child : object->getChildren())
    collectControls(child, extList, text);
}

// One line of listOpeners for each view under object whose command opens a
// window of its own; a popup list (its holder asks "is-popup-window") is a
// selector's, not a window.
void collectOpeners(CObject* object, CObject*, std::string& text) {
  // The unnamed second parameter is there to match the function pointer listUnder takes; openers
  // need no host index.
  if (auto* view = dynamic_cast<CView*>(object); view != nullptr)
    for (CObject* command : view->getChildren()) {
      // Only a "popup-toggle" command that names its target can open a window; "run-event-params"
      // is the path of the holder, looked up from the command itself.
      if (command->getAttrString("run-event").toStdString() != "popup-toggle" ||
          command->getAttrString("run-event-params").isEmpty())
        continue;
      CObject* holder = command->findObject(CString(command->getAttrString("run-event-params")));
      if (holder == nullptr || holder->getAttrString("popup-tag").isEmpty())
        continue;
      // The holder's options are children with an "attr" name and a "value". A single
      // "is-popup-window" child whose value is true is enough to rule the holder out.
      bool isPopupList = false;
      for (CObject* data : holder->getChildren())
        isPopupList = isPopupList || (data->getAttrString("attr").toStdString() == "is-popup-window" &&
                                      data->getAttrBool("value"));
      if (isPopupList)
        continue;
      f64 area[4] = {};
      view->getViewArea(area);
      text += view->getFullName().toStdString() + "\t" + holder->getAttrString("popup-tag").toStdString() + "\t" +
              std::to_string(static_cast<i64>(area[0])) + " " + std::to_string(static_cast<i64>(area[1])) + " " +
              std::to_string(static_cast<i64>(area[2])) + " " + std::to_string(static_cast<i64>(area[3])) + "\n";
      // The first command that opens a window gives the view its line, so a view with several of
      // them is still listed once.
      break;
    }
  for (CObject* child : object->getChildren())
    collectOpeners(child, nullptr, text);
}

// One line of listWindows for each opened window's root under object that
// still shows.
void collectWindows(CObject* object, std::string& text) {
  // The root of a window carries both a "window-tag" and, in "window", the path of its renderer.
  // An object lacking either is only walked through.
  const CString& tag = object->getAttrString("window-tag");
  if (!tag.isEmpty() && !object->getAttrString("window").isEmpty()) {
    auto* window = dynamic_cast<CWindowRenderer*>(object->findObject(CString(object->getAttrString("window"))));
    if (window != nullptr && window->isOpen()) {
      text += object->getFullName().toStdString() + "\t" + tag.toStdString() + "\t" +
              object->getAttrString("opener").toStdString() + "\n";
      // The walk stops at an open window's root, so a window nested below it in the tree gets no
      // line. Below a closed one it goes on.
      return;
    }
  }
  for (CObject* child : object->getChildren())
    collectWindows(child, text);
}

// One line of listSettings for each shared setting under object.
void collectSettings(CObject* object, std::string& text) {
  // The setting itself tells which of its attributes holds the value, so the name is asked for and
  // not assumed.
  if (auto* setting = dynamic_cast<CSharedAttribute*>(object); setting != nullptr)
    text += setting->getFullName().toStdString() + "\t" +
            setting->getAttrString(setting->getAttributeName()).toStdString() + "\n";
  for (CObject* child : object->getChildren())
    collectSettings(child, text);
}

// One line of listPoints for each drawn point of a surface under object.
void collectPoints(CObject* object, CObject* extList, std::string& text) {
  if (auto* surface = dynamic_cast<CControlSurface*>(object); surface != nullptr) {
    // A ui-param's bridge path and the host index of its element for point p.
    const auto side = [&](CUIParam* uiParam, i32 p) {
      // Gives two fields in either case, "-" and -1 where the axis has no bridged ui-param, so the
      // columns after it keep their places.
      CParamBridge* bridge = uiParam != nullptr ? uiParam->getBridge() : nullptr;
      if (bridge == nullptr)
        return std::string("-\t-1");
      // A layer's points are consecutive elements from the ui-param's offset on: point 3 with an
      // offset of 4 is element 7.
      const i32 host = hostIndexOf(extList, bridge->getAttrString("param").toStdString(), uiParam->getGroup(),
                                   p + uiParam->getElementOffset());
      return bridge->getFullName().toStdString() + "\t" + std::to_string(host);
    };
    for (const auto& drawn : surface->getDrawnPoints()) {
      const CControlSurfaceStructs::CLayerData* layer = surface->getLayer(drawn.ref.layer);
      // A drawn point may refer to a layer the surface no longer gives; it is left out.
      if (layer == nullptr)
        continue;
      // The group is read from the x side, from the y side when there is no x, and is 0 when the
      // layer has neither.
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

// One line of listInputViews for each view under object that takes the
// mouse and is bound to a value or runs a view command on a mouse event.
void collectInputViews(CObject* object, CObject*, std::string& text) {
  // A decorative or click-through view is not listed itself, but its children are still visited,
  // as they may take the mouse on their own.
  if (auto* view = dynamic_cast<CView*>(object);
      view != nullptr && !view->isDecorative() && !view->getAttrBool("is-click-through")) {
    bool acted = false;
    for (CObject* child : view->getChildren()) {
      // Either kind of child is enough: a ui-param, bridged or not, or a view command whose
      // "on-event" starts with "mouse-".
      const bool bound = dynamic_cast<CUIParam*>(child) != nullptr;
      const bool command = child->getTag().toStdString() == "ui:view-command" &&
                           child->getAttrString("on-event").toStdString().rfind("mouse-", 0) == 0;
      acted = acted || bound || command;
    }
    if (acted) {
      std::string hint;
      // The hint is the nearest one going up from the view through its parents, so a part without
      // a hint reports that of the control around it.
      for (CView* v = view; v != nullptr && hint.empty(); v = v->getParentView())
        hint = v->getAttrString("hint").toStdString();
      // A tab or line break inside a hint would shift the fields or split the line for whoever
      // parses the list, so each becomes a space.
      std::replace_if(hint.begin(), hint.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
      // A view drawn at no opacity (a scroller before its list outgrows
      // its frame) shows a person nothing to act on: no area.
      f64 area[4] = {};
      // Below this opacity the zeros stay and the line reads "0 0 0 0"; the view is listed all the
      // same.
      if (view->getEffectiveOpacity() >= 0.005)
        view->getViewArea(area);
      CView* root = view->getRootView();
      text += view->getFullName().toStdString() + "\t" +
              (root != nullptr ? root->getFullName().toStdString() : std::string()) + "\t" +
              view->getTag().toStdString() + "\t" + hint + "\t" + std::to_string(static_cast<i64>(area[0])) +
              " " + std::to_string(static_cast<i64>(area[1])) + " " + std::to_string(static_cast<i64>(area[2])) +
              " " + std::to_string(static_cast<i64>(area[3])) + "\n";
    }
  }
  for (CObject* child : object->getChildren())
    collectInputViews(child, nullptr, text);
}

// One line of listTextViews for each text view under object.
void collectTextViews(CObject* object, CObject*, std::string& text) {
  // A text view that has no wrapper yet is passed over, since the read-only and selection fields
  // are read from it.
  if (auto* view = dynamic_cast<CTextView*>(object); view != nullptr && view->getTextWrapper() != nullptr) {
    // The tests run in this order and the first that holds names the mode, so a view answering
    // true to several is reported by the earliest.
    const char* editOn = view->isEditBoxOnDoubleClick()   ? "dblclick"
                         : view->isEditBoxOnSingleClick() ? "singleclick"
                         : view->isEditBoxOnClick()       ? "click"
                                                          : "-";
    // The same condition by which collectInputViews decides whether a view takes the mouse.
    const bool takesMouse = !view->isDecorative() && !view->getAttrBool("is-click-through");
    text += view->getFullName().toStdString() + "\t" + view->getTag().toStdString() + "\t" +
            (view->getTextWrapper()->readOnly ? "1" : "0") + "\t" + editOn + "\t" + (takesMouse ? "1" : "0") +
            "\t" + (view->getTextWrapper()->hasSelection() ? "1" : "0") + "\t" + areaAndShown(view) + "\n";
  }
  for (CObject* child : object->getChildren())
    collectTextViews(child, nullptr, text);
}

} // namespace

// Null means that access is off or that memory ran out; the two are not told apart. The object
// deletes itself in release, so the caller must not delete it.
FUnknown* CEditorTestAccess::make(CObject* interfaceRoot) {
  // Asked at every query, so no host or other plug-in of a process the tests
  // did not start reaches the tree this way.
  const char* enabled = std::getenv(kEditorTestAccessVariable);
  // Only the exact text "1" turns access on; "true" or "01" leaves it off.
  if (enabled == nullptr || std::strcmp(enabled, "1") != 0)
    return nullptr;
  return new (std::nothrow) CEditorTestAccess(interfaceRoot);
}

// Plays one gesture: all values are set in order between a single beginChange and endChange, so
// the last one is what remains.
tresult PLUGIN_API CEditorTestAccess::editUIParam(FIDString path, const double* normalized, int32 count) {
  CUIParam* uiParam = find<CUIParam>(root_, path);
  // A null array is accepted with a count of 0, which makes a gesture without any value.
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
  // plain is written only on success, and gets just the first component of the value.
  if (uiParam == nullptr || plain == nullptr)
    return kInvalidArgument;
  *plain = uiParam->getPlainValue(0)[0];
  return kResultOk;
}

// Compares two walks: what the views under "ui" show against what the host is offered. Each host
// parameter without a view gets a line, so an empty text means that everything has a control.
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
    // A negative group matches any. Group 2 of a parameter is covered by an entry with group 2 or
    // -1, but not by one with group 1; name and element must match in every case.
    for (const SShown& s : shown)
      found = found || (s.param == param && s.element == element && (s.group < 0 || s.group == group));
    if (!found)
      text += ext->getName().toStdString() + " " + ext->getAttrString("ext-name").toStdString() + "\n";
  }
  // The program is not looked for among the ui-params; a preset selector anywhere under "ui" is
  // what covers it.
  if (!hasPresetSelector)
    text += "program\n";
  return writeText(text, out, size);
}

// The cast takes the attribute to hold a CObject pointer and cannot check it. root_ must not be
// null: listUncontrolledParams tests it first, and listUnder has found an object under it by then.
CObject* CEditorTestAccess::extParamList() const {
  auto* instance = static_cast<CObject*>(root_->getAttrPointer("BaseConnectorRootPtr"));
  return instance != nullptr ? instance->findObject(CString("plugin.ext-param-list")) : nullptr;
}

tresult CEditorTestAccess::listUnder(FIDString path, char* out, int32 size,
                                     void (*collect)(CObject*, CObject*, std::string&)) {
  CObject* window = find<CObject>(root_, path);
  if (window == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  // The host list is required for every listing, also for those whose collect function ignores it;
  // without one the call fails.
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

tresult PLUGIN_API CEditorTestAccess::listInputViews(FIDString path, char* out, int32 size) {
  return listUnder(path, out, size, &collectInputViews);
}

tresult PLUGIN_API CEditorTestAccess::listTextViews(FIDString path, char* out, int32 size) {
  return listUnder(path, out, size, &collectTextViews);
}

tresult PLUGIN_API CEditorTestAccess::readAttribute(FIDString path, FIDString name, char* out, int32 size) {
  CObject* object = find<CObject>(root_, path);
  if (object == nullptr || name == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  return writeText(object->getAttrString(name).toStdString(), out, size);
}

tresult PLUGIN_API CEditorTestAccess::listOpeners(FIDString path, char* out, int32 size) {
  return listUnder(path, out, size, &collectOpeners);
}

// Starts at root_ instead of a path and needs no host index, so it does its own checks and does
// not go through listUnder.
tresult PLUGIN_API CEditorTestAccess::listWindows(char* out, int32 size) {
  if (root_ == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  std::string text;
  collectWindows(root_, text);
  return writeText(text, out, size);
}

tresult PLUGIN_API CEditorTestAccess::listSettings(char* out, int32 size) {
  if (root_ == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  std::string text;
  collectSettings(root_, text);
  return writeText(text, out, size);
}

tresult PLUGIN_API CEditorTestAccess::writeSetting(FIDString path, FIDString value) {
  CSharedAttribute* setting = find<CSharedAttribute>(root_, path);
  if (setting == nullptr || value == nullptr)
    return kInvalidArgument;
  // A returned error belongs to the caller and must be destroyed; its details are dropped and only
  // the failure is passed on.
  if (CError* error = setting->storeValue(CString(value))) {
    destroyError(error);
    return kInternalError;
  }
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::readView(FIDString path, FIDString attribute, char* out, int32 size) {
  CView* view = find<CView>(root_, path);
  if (view == nullptr || attribute == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  // The attribute comes last, after the two fields of areaAndShown, as in "10 20 100 30", "1",
  // value. A tab inside the value therefore cannot shift the fields before it.
  return writeText(areaAndShown(view) + "\t" + view->getAttrString(attribute).toStdString(), out, size);
}

// count works both ways: on entry the room in values, on return the number of elements the group
// has. A null values with a count of 0 just asks for that number.
tresult PLUGIN_API CEditorTestAccess::readBridgeValues(FIDString path, int32 group, double* values, int32* count) {
  CParamBridge* bridge = find<CParamBridge>(root_, path);
  if (bridge == nullptr || count == nullptr || *count < 0 || (values == nullptr && *count > 0) ||
      !bridge->hasInfo())
    return kInvalidArgument;
  // With room for 4 and 6 elements, the first 4 are written, count becomes 6 and the result is
  // kResultFalse, so the caller can come again with a larger array.
  const i32 elements = bridge->getElementCount(group);
  // Room for every component of an element, of which the first is kept.
  std::vector<f64> element(static_cast<size_t>(std::max(bridge->getElementSize(), 1)) + 4, 0.0);
  for (i32 e = 0; e < elements && e < *count; ++e) {
    bridge->getValues(group, e, element.data());
    values[e] = element[0];
  }
  // Compared before count is overwritten, as the caller's room is lost after that.
  const bool fits = elements <= *count;
  *count = elements;
  return fits ? kResultOk : kResultFalse;
}

// The text is a "view" line, a "child" line for each direct child that is a view, and, for a
// ruler, a "caption" line per caption. Deeper views are not described.
tresult PLUGIN_API CEditorTestAccess::describeView(FIDString path, char* out, int32 size) {
  CView* view = find<CView>(root_, path);
  if (view == nullptr || out == nullptr || size <= 0)
    return kInvalidArgument;
  const auto line = [](const char* kind, CView* v) {
    return std::string(kind) + "\t" + v->getTag().toStdString() + "\t" + areaAndShown(v) + "\t" +
           v->getAttrString("opacity").toStdString() + "\t" + v->getAttrString("title").toStdString();
  };
  std::string text = line("view", view);
  // Only a knob has this extra field, and it is empty while the knob is not hovered; other views
  // end after the title.
  if (auto* knob = dynamic_cast<CKnob*>(view))
    text += std::string("\t") + (knob->isHovered() ? "hovered" : "");
  text += "\n";
  for (CObject* child : view->getChildren())
    if (auto* shown = dynamic_cast<CView*>(child))
      text += line("child", shown) + "\n";
  if (auto* labels = dynamic_cast<CRulerArea*>(view))
    for (i32 i = 0; i < labels->getCaptionCount(); ++i) {
      const CCaptionText& caption = labels->getCaption(i);
      text += "caption\t" + caption.text.toStdString() + "\t" + rounded(caption.x) + " " + rounded(caption.y) + " " +
              rounded(caption.areaWidth) + " " + rounded(caption.areaHeight) + "\n";
    }
  return writeText(text, out, size);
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

// The frame count is taken before the wait, so finishPresenting covers every frame in it. Frames
// presented later are not in the number.
tresult PLUGIN_API CEditorTestAccess::readShownFrames(FIDString path, int64* frames, int32* viewable) {
  CWindowRenderer* renderer = find<CWindowRenderer>(root_, path);
  if (renderer == nullptr || frames == nullptr || viewable == nullptr)
    return kInvalidArgument;
  *frames = renderer->getPresentedFrames();
  *viewable = renderer->isViewable() ? 1 : 0;
  // A test reads the screen on a connection of its own next: the frames
  // counted must be on the screen by then, not only sent.
  renderer->finishPresenting();
  return kResultOk;
}

tresult CEditorTestAccess::stepHistory(FIDString path, char* title, int32 size, i32 step) {
  CParamInterfaceClient* client = find<CParamInterfaceClient>(root_, path);
  if (client == nullptr || title == nullptr || size <= 0)
    return kInvalidArgument;
  // Cleared before the history is looked at, so a kResultFalse, when there is nothing to undo or
  // redo, comes with an empty title.
  title[0] = 0;
  // Titles: the history's start, then one per record; the position counts
  // the records applied, so the last one applied has its number.
  const i64 position = client->getUndoPosition();
  // With 3 records there are 4 titles. At position 2 an undo goes to 1 and names record 2, the one
  // taken back; a redo goes to 3 and names record 3, the one applied again.
  const i64 target = position + step;
  const CStringList& titles = client->getUndoTitles();
  const i64 record = step < 0 ? position : target;
  // Refuses a step past either end: an undo at position 0 has target -1, and a redo at position 3
  // of 3 asks for title 4 of a list that ends at 3.
  if (target < 0 || record < 1 || record >= titles.count())
    return kResultFalse;
  // Copied out before the position moves, because titles is a reference to the client's list,
  // which the move may change.
  const std::string text = titles[static_cast<i32>(record)].toStdString();
  // A title that is too long is cut without notice: unlike with writeText, the result stays
  // kResultOk, since it tells whether the step was made.
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(title, text.data(), n);
  title[n] = 0;
  client->setUndoHistoryPos(static_cast<u32>(target));
  return kResultOk;
}

// Answers to its own interface and to FUnknown. The reference added for the caller must be given
// back with release; for any other id obj is set to null and no reference is taken.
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
  // The count is kept in a local because no member may be read once the object has deleted itself.
  const uint32 left = --references_;
  if (left == 0)
    delete this;
  return left;
}

} // namespace kel
