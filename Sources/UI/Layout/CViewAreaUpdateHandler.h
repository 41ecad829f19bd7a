#pragma once
// CViewAreaUpdateHandler: how a view area talks to its view.
//
// The layout driver tells the view its new total and clipped area after the
// values settled (handleViewAreaUpdate) and asks it to measure its content when
// its area was queued for measuring (measure). Views implement both; the base
// versions write the debug line and do nothing.
//
// formatAreaRect writes a rectangle for diagnostics: "(x y; width x height)"
// with two decimals, halves rounded away from zero.
// Threads: user-interface thread only.

#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace kel {

class CViewAreaUpdateHandler : public CCheckedObject {
public:
  // total and clip: x, y, width, height in window device pixels; both all zero
  // for a view that is not shown.
  [[nodiscard]] virtual CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]);
  // Sets the view's compact size from its content.
  [[nodiscard]] virtual CError* measure();

  bool isDebug = false;
  CString debugName;
};

CString formatAreaRect(const f64 rect[4]);

} // namespace kel
