#pragma once
// CRulerArea (creator tag "ui:ruler-area"): the view that draws a ruler's
// label texts. The ruler keeps one caption per label in step with its
// labels, places them in window pixels and sizes the area around them (the
// area is usually a window overlay, so labels may extend beyond the ruler);
// the area gives them its "text-color" (colour slot 0) and draws them.
//
// Ownership: the area owns its captions; only its ruler adds and removes
// them. Threads: user-interface thread; draw in render jobs, reading only the
// runs prepareDraw built.

#include "UI/Text/CCaptionText.h"
#include "UI/Views/CView.h"

#include <memory>
#include <vector>

namespace kel {

class CRulerArea : public CView {
public:
  CRulerArea() = default;
  ~CRulerArea() override;

  [[nodiscard]] CError* init() override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  i32 getCaptionCount() const noexcept { return static_cast<i32>(captions_.size()); }
  CCaptionText& getCaption(i32 index) noexcept { return *captions_[static_cast<std::size_t>(index)]; }
  // Appends an empty caption owned by the area and returns it.
  CCaptionText& addCaption();
  // Deletes the first caption.
  void removeFirstCaption();

private:
  std::vector<std::unique_ptr<CCaptionText>> captions_;
};

} // namespace kel
