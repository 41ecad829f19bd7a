/*
 * Moves one number from a start to a target over time. start parses both texts and sets the time
 * span, step computes current for each frame until the morph is finished, and valueText formats a
 * percentage for writing back.
 */
#include "UI/Views/CViewMorph.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace kel {

f64 easedMorphProgress(f64 start, f64 end, f64 now) noexcept {
  const f64 span = end - start;
  if (span <= 0.0)
    return 1.0;
  f64 x = (now - start) / span;
  if (x > 1.0)
    x = 1.0;
  // Written as a negation so that NaN also becomes 0.
  if (!(x >= 0.0))
    x = 0.0;
  // x = 0.25 gives about 0.146 and x = 0.5 gives 0.5; the slope is zero at both ends.
  return 0.5 * (1.0 + std::sin(std::numbers::pi * x - std::numbers::pi / 2.0));
}

f64 CViewMorph::parseValue(std::string_view text, bool& percent) noexcept {
  percent = !text.empty() && text.back() == '%';
  if (percent)
    text.remove_suffix(1);
  f64 value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12px" or a leading space gives 0.0.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    return 0.0;
  return value;
}

bool CViewMorph::start(const CString& name, std::string_view startText, std::string_view targetText, f64 now,
                       f64 duration) {
  attrName = name;
  finished = false;
  startTime = now;
  endTime = now + duration;
  from = parseValue(startText, isPercent);
  to = parseValue(targetText, toIsPercent);
  if (isPercent == toIsPercent)
    return true;
  from = to;
  current = to;
  isPercent = toIsPercent;
  finished = true;
  return false;
}

bool CViewMorph::step(f64 now, bool& running) noexcept {
  if (finished)
    return false;
  f64 v = to;
  if (endTime - startTime > 0.0)
    v = from + (to - from) * easedMorphProgress(startTime, endTime, now);
  // Never past the target: a morph to a smaller value shows its target at once.
  current = v > to ? to : v;
  if (now <= endTime) {
    running = true;
  } else {
    // The first frame past endTime sets the exact target and still returns true, so the caller
    // writes it. running is left alone here, so one flag can serve several morphs.
    current = to;
    finished = true;
  }
  return true;
}

CString CViewMorph::valueText() const {
  const f64 scaled = current * 10000.0;
  const f64 whole = scaled >= 0.0 ? std::floor(scaled + 0.5) : -std::floor(0.5 - scaled);
  char text[64];
  std::snprintf(text, sizeof text, "%.4f%%", whole / 10000.0);
  return CString(text);
}

} // namespace kel
