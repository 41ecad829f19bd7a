#pragma once
// CViewMorph: one animated attribute of a view ("opacity", "width" or
// "height") moving from its current value to a state's target over the
// state's duration, one step per rendered frame, with a sine ease-in-out.
// Values are numbers or percentages (text ending in "%"); a change of unit
// is not animated but written at once.
//
// The view owns its morphs (in its state data), starts them when its states
// are applied and steps them from the window's "render" event; after each
// step it writes the attribute from valueText (percentages) or current.
// Threads: user-interface thread only.

#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <string_view>

namespace kel {

// Eased progress from 0 to 1 between frame times start and end at now; 1
// for an empty span.
f64 easedMorphProgress(f64 start, f64 end, f64 now) noexcept;

struct CViewMorph {
  CString attrName;
  f64 current = 0.0;
  bool finished = true;
  bool isPercent = false;
  bool toIsPercent = false;
  f64 from = 0.0;
  f64 to = 0.0;
  f64 startTime = 0.0;
  f64 endTime = 0.0;

  // Starts from startText (the attribute's current text) towards
  // targetText. False when the units differ: then current is the target,
  // the morph is finished and the caller writes it once.
  bool start(const CString& name, std::string_view startText, std::string_view targetText, f64 now,
             f64 duration);
  // One frame; running becomes true while now is at most endTime. False
  // (nothing to write) for a finished morph.
  bool step(f64 now, bool& running) noexcept;
  // A percentage as written: current x 10000 rounded, with 4 decimals, then "%".
  CString valueText() const;

  // The number of a text, 0.0 when it is none; percent tells whether it ended in "%".
  static f64 parseValue(std::string_view text, bool& percent) noexcept;
};

} // namespace kel
