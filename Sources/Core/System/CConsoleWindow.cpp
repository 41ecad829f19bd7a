/*
 * Keeps written text in a bounded list whose users share one mutex, while the thread body only
 * waits and never touches the lines.
 */
#include "Core/System/CConsoleWindow.h"

namespace kel {

CConsoleWindow::CConsoleWindow(u32 value) : CThread(CString("console")), value_(value) {}

CConsoleWindow::~CConsoleWindow() {
  // The body takes the mutex, so it ends before the members go.
  stopThread();
  std::lock_guard guard(mutex_);
  lines_.clear();
}

void CConsoleWindow::copyLines(CStringList& lines) {
  std::lock_guard guard(mutex_);
  lines = lines_;
}

void CConsoleWindow::write(const char* text) {
  std::lock_guard guard(mutex_);
  lines_.add(text != nullptr ? text : "");
  // The 251st line is added first, then the oldest at index 0 goes, leaving 250.
  if (lines_.count() > kMaxLines)
    lines_.removeAt(0);
}

void CConsoleWindow::clear() {
  std::lock_guard guard(mutex_);
  lines_.clear();
}

CError* CConsoleWindow::run() {
  {
    std::lock_guard guard(mutex_);
  }
  // True brings no work, just another wait; false ends the body.
  while (waitForWake()) {
  }
  return nullptr;
}

} // namespace kel
