// libFuzzer target for the offline host's automation text, which the user
// writes: CHostAutomationReader over arbitrary text, once without limits and
// once told a few parameter ids and a signal length.
//
// Input: the text. Each run must hold:
//   - nothing is read outside the text;
//   - an error names its line and says something;
//   - every point taken has a value 0 to 1 and, with limits, one of the ids
//     and a position below the length; points come in line order, so a
//     successful read holds exactly one point per line with fields.

#include "CHostAutomationReader.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace kel;

using kel::fuzz::check;

std::size_t linesWithFields(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    if (line.find_first_not_of(" \t,;\r") != std::string_view::npos)
      ++count;
    start = end + 1;
  }
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20))
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool limited : {false, true}) {
    CHostAutomationReader reader;
    if (limited) {
      reader.setParameterIds({0, 2, 11, 999});
      reader.setLength(44100);
    }
    std::vector<SHostAutomationPoint> points;
    if (CError* error = reader.read(text, points)) {
      check(error->lines().count() >= 2 && !error->lines()[0].isEmpty());
      destroyError(error);
    } else {
      check(points.size() == linesWithFields(text));
    }
    for (const SHostAutomationPoint& p : points) {
      check(p.value >= 0.0 && p.value <= 1.0 && p.position >= 0);
      if (limited)
        check((p.id == 0 || p.id == 2 || p.id == 11 || p.id == 999) && p.position < 44100);
    }
  }
  return 0;
}
