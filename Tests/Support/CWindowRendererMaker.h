#pragma once
// Makes a root view's "window-renderer" as the document loader makes a
// declared one: the renderer's init and initAttrs, then its timer children
// with their declared attributes ("render-timer" and
// "update-actual-pos-timer" always, "auto-click-timer" when the root view has
// an "auto-click-timeout" above 0, "deactivate-timer" for a popup window),
// then its initChilds, which finds them.

#include "Core/Tree/CObjectLookup.h"
#include "UI/Windows/CWindowRenderer.h"

#include <initializer_list>
#include <utility>

namespace kel::test {

inline CError* makeTimerChild(CObject& window, const char* tag, const char* name,
                              std::initializer_list<std::pair<const char*, const char*>> attrs) {
  CAttrMap map;
  for (const auto& [attr, text] : attrs)
    map.findOrInsert(CString(attr))->value.setFromText(CString(text));
  CObject* timer = nullptr;
  KEL_TRY(window.createChild(timer, CString(tag), CString(name), false, &map, nullptr));
  return nullptr;
}

// out receives the renderer also when a stage fails (it stays attached).
inline CError* makeWindowRenderer(CWindowRenderer*& out, CObject& root, const CAttrMap* attrs) {
  out = nullptr;
  CObject* made = nullptr;
  KEL_TRY(root.addChild(&made, CString("ui:window-renderer"), CString("window-renderer"), false));
  out = dynamic_cast<CWindowRenderer*>(made);
  if (out == nullptr)
    return KEL_ERROR("@kelstr_test_NoRenderer '%1' made no window renderer.", root.getFullName());
  out->setCreationAttrs(attrs);
  KEL_TRY(out->init());
  KEL_TRY(out->initAttrs());
  if (root.getAttrDouble("auto-click-timeout") > 0.0)
    KEL_TRY(makeTimerChild(*out, "ui:update-timer", "auto-click-timer",
                           {{"interval", ""}, {"order-asc", "0"}, {"fps", "{*/^ fps}"}}));
  if (root.getAttrBool("is-popup-window"))
    KEL_TRY(makeTimerChild(*out, "ui:update-timer", "deactivate-timer",
                           {{"interval", ""}, {"order-asc", "0"}, {"fps", "{*/^ fps}"}}));
  KEL_TRY(makeTimerChild(*out, "ui:interval-timer", "cursor-timer", {{"interval", "0.3"}}));
  KEL_TRY(makeTimerChild(*out, "ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}}));
  KEL_TRY(makeTimerChild(*out, "ui:update-timer", "render-timer",
                         {{"interval", ""}, {"fps", "{*/^ fps}"}, {"order-asc", "1000"}}));
  KEL_TRY(out->initChilds());
  return nullptr;
}

} // namespace kel::test
