/*
 * Turns an area update into one log line when debugging is on, and otherwise returns at once; both
 * callbacks return null, so the layout pass carries on.
 */
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include "Core/CLog.h"
#include "Core/NumberText.h"

#include <cmath>
#include <cstdio>

namespace kel {

namespace {

void appendHundredths(CString& text, f64 v) {
  // Rounds while scaled to hundredths: 1.125 becomes 112.5, then 113, written as 1.13.
  text.append(formatFixed(static_cast<i64>(roundAwayFromZero(v * 100.0)), 2));
}

bool rectUnchanged(const f64 a[4], const f64 b[4]) {
  // The tolerance is purely relative: two zeros match, since 0 > 0 is false, but zero never
  // matches a nonzero value.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a[i] - b[i]) > (std::fabs(a[i]) + std::fabs(b[i])) * 2.2204461e-16)
      return false;
  return true;
}

} // namespace

CString formatAreaRect(const f64 rect[4]) {
  CString text("(");
  appendHundredths(text, rect[0]);
  text.append(" ");
  appendHundredths(text, rect[1]);
  text.append("; ");
  appendHundredths(text, rect[2]);
  text.append(" x ");
  appendHundredths(text, rect[3]);
  text.append(")");
  return text;
}

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (!isDebug)
    return nullptr;
  const CString name = CString::narrowCopy(debugName);
  const CString totalText = formatAreaRect(total);
  // "no" means the clip equals the total within tolerance.
  const CString clipText = rectUnchanged(total, clip) ? CString("no") : formatAreaRect(clip);
  char line[1024];
  // A long debugName is cut at 1023 characters, which can drop the rectangles after it.
  std::snprintf(line, sizeof line, "handleViewAreaUpdate \"%s\" Total=%s Clip=%s",
                reinterpret_cast<const char*>(name.chars8()), reinterpret_cast<const char*>(totalText.chars8()),
                reinterpret_cast<const char*>(clipText.chars8()));
  logMessage(line, true);
  return nullptr;
}

CError* CViewAreaUpdateHandler::measure() {
  return nullptr;
}

} // namespace kel
