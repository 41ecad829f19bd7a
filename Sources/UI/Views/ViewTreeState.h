#pragma once
// States a view takes from the views above it.

#include "UI/Views/CView.h"

namespace kel {

// The view or one of its parents is disabled.
inline bool disabledInTree(CView* view) {
  for (CView* v = view; v != nullptr; v = v->getParentView())
    if (v->isDisabled())
      return true;
  return false;
}

} // namespace kel
