#pragma once
// CViewColorSlot (creator tag "ui:view-color-slot"): names one slot colour of
// its parent view: "slot-index" (0 or more), "color" (the name) and
// "is-color-abs-path" (the name is absolute, without the view's prefix).
// init writes the name into the view's colour table, growing its slot names;
// a negative index is refused. Removing the object leaves the name in place.
//
// Threads: user-interface thread only.

#include "Core/Tree/CObject.h"

namespace kel {

class CView;

class CViewColorSlot : public CObject {
public:
  CViewColorSlot() = default;
  ~CViewColorSlot() override;

  [[nodiscard]] CError* init() override;

  CView* getView() const noexcept { return view_; }

private:
  CView* view_ = nullptr;
};

} // namespace kel
