/*
 * Turns text into checked automation points in one pass over the lines. read cuts out a line,
 * fieldsOf splits it into views of the caller's text, readWhole and readReal convert the fields,
 * and the checks of value, identifier and position follow. The first line that fails ends the read
 * with an error; nullptr means success. setParameterIds and setLength leave state that read
 * consults but does not change.
 */
#include "CHostAutomationReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kel {

namespace {

bool isSeparator(char c) noexcept {
  // With '\r' among the separators, a line ending in "\r\n" leaves no stray character on its last
  // field.
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r';
}

// The fields of one line, comment removed.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  if (const size_t hash = line.find('#'); hash != std::string_view::npos)
    line = line.substr(0, hash);
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i]))
      ++i;
    const size_t start = i;
    while (i < line.size() && !isSeparator(line[i]))
      ++i;
    // A run of separators counts as one, so "1,,2" gives two fields. After trailing separators
    // start equals i, and no empty field is added.
    if (i > start)
      fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A whole decimal number of the whole field, within 0 ... limit.
bool readWhole(std::string_view field, i64 limit, i64& value) {
  // strtoll would skip leading white space and take a sign, so the first character must be a
  // digit.
  if (field.empty() || field.size() > 20 || field[0] < '0' || field[0] > '9')
    return false;
  const std::string text(field);
  char* end = nullptr;
  // strtoll answers an overflow with the largest long long, which is also the limit for positions,
  // so errno alone tells 9223372036854775808 from a valid 9223372036854775807. A success does not
  // clear errno, hence the reset.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || v < 0 || v > limit)
    return false;
  value = static_cast<i64>(v);
  return true;
}

bool readReal(std::string_view field, f64& value) {
  if (field.empty() || field.size() > 64)
    return false;
  const std::string text(field);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which isfinite refuses; the end test refuses trailing
  // characters, as in "0.5x".
  return end == text.c_str() + text.size() && std::isfinite(value);
}

CString lineText(std::string_view line) {
  constexpr size_t kShown = 60;
  std::string shown(line.substr(0, kShown));
  if (line.size() > kShown)
    shown += "...";
  return CString::fromUTF8(shown);
}

} // namespace

void CHostAutomationReader::setParameterIds(std::vector<u32> ids) {
  ids_ = std::move(ids);
  // read looks identifiers up with binary_search, which needs them sorted. An empty list still
  // turns the check on and so refuses each identifier.
  std::sort(ids_.begin(), ids_.end());
  checkIds_ = true;
}

CError* CHostAutomationReader::read(std::string_view text, std::vector<SHostAutomationPoint>& points) const {
  i64 number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines are passed over, so the number in an error matches the line in
    // the text.
    ++number;
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.empty())
      continue;
    const CString at = CString::fromUTF8(std::to_string(number));
    i64 id = 0;
    i64 position = 0;
    f64 value = 0.0;
    if (fields.size() != 3 || !readWhole(fields[0], 0xFFFFFFFFll, id) ||
        !readWhole(fields[1], 0x7FFFFFFFFFFFFFFFll, position) || !readReal(fields[2], value))
      return KEL_ERROR("@kelstr_CHostAutomationReader_read_Form Automation line %1 (\"%2\") is not "
                       "\"id position value\": a whole-number parameter id and sample position and a "
                       "normalised value.",
                       at, lineText(line));
    if (!(value >= 0.0 && value <= 1.0))
      return KEL_ERROR("@kelstr_CHostAutomationReader_read_Value Automation line %1 sets the value %2, "
                       "outside the normalised range 0 to 1.",
                       at, CString::fromUTF8(std::string(fields[2])));
    if (checkIds_ && !std::binary_search(ids_.begin(), ids_.end(), static_cast<u32>(id)))
      return KEL_ERROR("@kelstr_CHostAutomationReader_read_Id Automation line %1 names parameter %2, which "
                       "the plug-in does not have or cannot automate.",
                       at, CString::fromUTF8(std::to_string(id)));
    // With a length of 100, position 99 is the last one accepted.
    if (length_ >= 0 && position >= length_)
      return KEL_ERROR("@kelstr_CHostAutomationReader_read_Position Automation line %1 lies at sample %2, "
                       "past the end of the signal (%3 samples).",
                       at, CString::fromUTF8(std::to_string(position)),
                       CString::fromUTF8(std::to_string(length_)));
    points.push_back({static_cast<u32>(id), position, value});
  }
  return nullptr;
}

} // namespace kel
