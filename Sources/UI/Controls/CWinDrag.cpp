#include "UI/Controls/CWinDrag.h"

namespace kel {

CWinDrag::~CWinDrag() = default;

CError* CWinDrag::init() {
  KEL_TRY(CFrame::init());
  window_.bind(this, CString(), CString(), nullptr, CString("window"));
  return nullptr;
}

CError* CWinDrag::onMousePress(CAttrMap* data) {
  KEL_TRY(CFrame::onMousePress(data));
  isMovingWindow_ = false;
  CObject* window = window_.resolve();
  const CHIDInfo* state = getCursorState();
  if (!isWindowDraggable() || window == nullptr || state == nullptr)
    return nullptr;
  pressX_ = state->x;
  pressY_ = state->y;
  windowX_ = window->getAttrDouble("actual-x");
  windowY_ = window->getAttrDouble("actual-y");
  isMovingWindow_ = true;
  return nullptr;
}

CError* CWinDrag::onMouseMove(CAttrMap* data) {
  KEL_TRY(CFrame::onMouseMove(data));
  if (!isMovingWindow_)
    return nullptr;
  CObject* window = window_.resolve();
  const CHIDInfo* state = getCursorState();
  if (window == nullptr || state == nullptr) {
    isMovingWindow_ = false; // the window went during the move
    return nullptr;
  }
  KEL_TRY(window->setAttrDouble(CString("x"), windowX_ + state->x - pressX_));
  KEL_TRY(window->setAttrDouble(CString("y"), windowY_ + state->y - pressY_));
  return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttrMap* data) {
  isMovingWindow_ = false;
  KEL_TRY(CFrame::onMouseRelease(data));
  return nullptr;
}

} // namespace kel
