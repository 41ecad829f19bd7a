/*
 * Keeps each open window's path listed once, comparing by text: adding skips a path already
 * present, so removal can stop at the first match.
 */
#include "UI/CWindowSharedData.h"

namespace kel {

CWindowSharedData::~CWindowSharedData() = default;

void CWindowSharedData::addOpenWindow(const CString& path) {
  for (const CString* open : openWindows_) {
    if (CString::equals(*open, path))
      return;
  }
  openWindows_.add(path);
}

void CWindowSharedData::removeOpenWindow(const CString& path) {
  for (i32 i = 0; i < openWindows_.count(); ++i) {
    if (CString::equals(openWindows_[i], path)) {
      openWindows_.removeAt(i);
      return;
    }
  }
}

} // namespace kel
