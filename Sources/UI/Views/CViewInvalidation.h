#pragma once
// CViewInvalidation: what objects outside the view tree may ask of a view:
// a redraw of the whole view. Views take it as a further base; the style
// redraws each open window's owning view through it after a look change.
//
// Threads: user-interface thread only.

#include "Core/Tree/CCheckedObject.h"

namespace kel {

class CViewInvalidation : public CCheckedObject {
public:
  // Marks the whole view for redraw and queues its area for the layout solver.
  virtual void invalidate() = 0;
};

} // namespace kel
