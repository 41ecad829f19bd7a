#pragma once
// The offline host's automation text: one point per line, "id position value"
// (the host parameter's identifier, the sample position in the rendered
// signal, the normalised value 0 to 1), fields apart by spaces, tabs, commas
// or semicolons; '#' starts a comment, blank lines are passed over.
//
// The text comes from the user, so every mistake is an error that names the
// line: a field that is not a whole number (identifier, position) or a number
// (value), a missing or extra field, a value outside 0 to 1, and, when the
// reader was told them, an identifier the plug-in does not automate or a
// position past the signal's end. Nothing is clamped or passed over.
//
// Call sequence: setParameterIds / setLength (both optional), then read.

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <string_view>
#include <vector>

namespace kel {

// One automation point: the host parameter, its sample position in the
// rendered signal and its normalised value.
struct SHostAutomationPoint {
  u32 id = 0;
  i64 position = 0;
  f64 value = 0.0;

  bool operator==(const SHostAutomationPoint&) const = default;
};

class CHostAutomationReader {
public:
  // Only these identifiers are accepted; without a call any identifier is.
  void setParameterIds(std::vector<u32> ids);
  // Positions must lie below length; a negative length sets no limit.
  void setLength(i64 length) noexcept { length_ = length; }

  // Appends the text's points to points in the order of the lines; on an
  // error points holds what came before the faulty line.
  [[nodiscard]] CError* read(std::string_view text, std::vector<SHostAutomationPoint>& points) const;

private:
  std::vector<u32> ids_;
  bool checkIds_ = false;
  i64 length_ = -1;
};

} // namespace kel
