// libFuzzer target for the rulers' document settings: the "ruler-stepping"
// text and the label format, over a range, a length and the scale's flags
// taken from the input. Layout: 8 bytes minimum, 8 bytes maximum (doubles),
// 2 bytes length in pixels (signed: a reversed ruler), 1 byte flags (log,
// waveform, list labels, hide overlapping), 1 byte line count, 1 byte label
// size, then "stepping|format" as 8-bit text. Whatever the settings, the
// stepping text parses into whole groups or nothing, the ticks are computed
// in bounded time, every label text fits the printer's buffer and every tick
// lies on the ruler.

#include "UI/Meters/CRuler.h"
#include "UI/Meters/CRulerScale.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 21)
    return 0;
  kel::CRulerScale scale;
  std::memcpy(&scale.minValue, data, 8);
  std::memcpy(&scale.maxValue, data + 8, 8);
  int16_t length = 0;
  std::memcpy(&length, data + 16, 2);
  const uint8_t flags = data[18];
  scale.isLog = (flags & 1) != 0;
  scale.isWaveform = (flags & 2) != 0;
  scale.isLabelsLinear = (flags & 4) != 0;
  scale.isHideOverlappingLabels = (flags & 8) != 0;
  scale.lineCount = data[19];
  scale.labelSize = data[20];
  scale.labelSpacing = 1.6 * scale.labelSize;
  const bool vertical = (flags & 16) != 0;
  scale.coordStart = vertical ? 0.0 : length;
  scale.coordEnd = vertical ? length : 0.0;
  scale.visibleFrom = std::fmin(0.0, length);
  scale.visibleTo = std::fmax(0.0, length);
  const std::string text(reinterpret_cast<const char*>(data) + 21, size - 21);
  if (text.find('\0') != std::string::npos)
    return 0;
  const std::size_t bar = text.find('|');
  const std::string stepping = text.substr(0, bar);
  scale.labelFormat = kel::CString(bar == std::string::npos ? "%.0f" : text.substr(bar + 1).c_str());
  const bool parsed = kel::CRuler::parseStepping(kel::CString(stepping.c_str()), scale.steps);
  if (!parsed && !scale.steps.empty())
    std::abort();
  scale.computeTicks(vertical);
  const double lo = std::fmin(scale.coordStart, scale.coordEnd) - 1e-6;
  const double hi = std::fmax(scale.coordStart, scale.coordEnd) + 1e-6;
  for (const kel::CRulerLabel& label : scale.labels) {
    if (label.text.length() > 64)
      std::abort();
    if (!(label.position >= lo && label.position <= hi))
      std::abort();
  }
  for (const auto& [level, lines] : scale.hairlines) {
    if (level < 0 || level > 3)
      std::abort();
    for (const kel::CRulerHairline& h : lines)
      if (!(h.position >= lo && h.position <= hi))
        std::abort();
  }
  return 0;
}
