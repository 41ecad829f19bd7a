/*
 * Moves the window by the distance the pointer has travelled since the press. init caches the flag
 * that the three mouse handlers test; the press stores the window's and the pointer's positions,
 * each move works from those stored values, and the release clears isDragging_ before it runs
 * "constrain-window".
 */
#include "UI/Controls/CWinDrag.h"
#include "UI/Windows/CWindowRenderer.h"

namespace kel {

CWinDrag::~CWinDrag() = default;

CError* CWinDrag::init() {
  if (CError* error = CFrame::init())
    return KEL_TRACE_CTX(error, getFullName());
  // With no root view above it, this frame acts as the root itself.
  CView* root = getRootView() != nullptr ? getRootView() : this;
  window_.bind(root, CString(), CString(), nullptr, CString("window"));
  window_.setRequired(true);
  isDragEnabled_ = root->getAttrBool("is-window-draggable");
  return nullptr;
}

CError* CWinDrag::onMousePress(CAttrMap* data) {
  if (CError* error = CFrame::onMousePress(data))
    return KEL_TRACE_CTX(error, getFullName());
  if (!isDragEnabled_)
    return nullptr;
  CObject* window = window_.resolve();
  const CHIDInfo* state = getCursorState();
  if (window == nullptr || state == nullptr)
    return nullptr;
  // Set only once window and cursor state are both found, so a move never works from missing start
  // values.
  isDragging_ = true;
  windowX_ = window->getAttrDouble("actual-x");
  windowY_ = window->getAttrDouble("actual-y");
  pressX_ = state->x;
  pressY_ = state->y;
  return nullptr;
}

CError* CWinDrag::onMouseMove(CAttrMap* data) {
  if (!isDragging_ || !isDragEnabled_)
    return nullptr;
  if (CError* error = CFrame::onMouseMove(data))
    return KEL_TRACE_CTX(error, getFullName());
  CObject* window = window_.resolve();
  const CHIDInfo* state = getCursorState();
  if (window == nullptr || state == nullptr) {
    isDragging_ = false; // the window went during the move
    return nullptr;
  }
  // Counted from the press, so steps do not add up errors: window at 100, press at 40, pointer at
  // 55 gives 115.
  if (CError* error = window->setAttrDouble(CString("x"), windowX_ + state->x - pressX_))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = window->setAttrDouble(CString("y"), windowY_ + state->y - pressY_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttrMap* data) {
  if (CError* error = CFrame::onMouseRelease(data))
    return KEL_TRACE_CTX(error, getFullName());
  if (!isDragEnabled_)
    return nullptr;
  isDragging_ = false;
  // Runs on every release while dragging is enabled, even if no move was under way.
  if (CObject* window = window_.resolve()) {
    if (CError* error = window->runEvent(CString("constrain-window")))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

} // namespace kel
