/*
 * Stores one attribute value under a kind and derives other types from it on demand. Each store
 * goes through storeKind, which drops the earlier valid bits, so results cached from the previous
 * content can't be read again. A typed getter calls convert, which returns at once when the field
 * is valid and otherwise runs the table entry for the kind and wanted field. The map functions at
 * the end add a name lookup and the same defaults for an absent name.
 */
#include "Core/Tree/CAttrValue.h"

#include "Core/NumberText.h"

#include <cmath>
#include <cstdio>

namespace kel {

//==== construction and storing

CAttrValue::CAttrValue(const CAttrValue& other) {
  assignValue(other);
}

CAttrValue& CAttrValue::operator=(const CAttrValue& other) {
  assignValue(other);
  return *this;
}

void CAttrValue::assignValue(const CAttrValue& other) {
  if (&other == this)
    return;
  // The mask keeps other's queued and handler bits out of this value. Copying kQueued without
  // queuedLink_ would mark the value as queued although no queue holds it.
  const u8 valid = other.flags_ & kValidMask;
  storeKind(other.kind_, valid);
  // Fields without a valid bit are not copied; whatever this value held there stays behind,
  // unreadable until a conversion overwrites it.
  if ((valid & kValidDouble) != 0)
    double_ = other.double_;
  if ((valid & kValidPointer) != 0)
    pointer_ = other.pointer_;
  if ((valid & kValidInt) != 0)
    int_ = other.int_;
  if ((valid & kValidText) != 0)
    text_.assign(other.text_);
  if ((valid & kValidBool) != 0)
    bool_ = other.bool_;
}

void CAttrValue::setFromText(const CString& text) {
  bool ok = false;
  const i32 v = text.parseInt(0, &ok);
  if (ok) {
    // Only the canonical spelling becomes an int, so "007", "+7" and "0x10"
    // keep the text they were written with.
    const CString canonical = CString::fromInt(v);
    // "-0" shows why the spelling is compared: it can parse as 0, but the canonical "0" has one
    // character against two, so it goes on to the tests below and ends as text.
    if (canonical.length() == text.length() && CString::equals(canonical, text)) {
      setInt(v);
      return;
    }
  }
  if (text.isEmpty()) {
    setEmpty();
    return;
  }
  static const CString kTrue("true");
  static const CString kFalse("false");
  if (CString::equals(text, kTrue)) {
    setBool(true);
    return;
  }
  if (CString::equals(text, kFalse)) {
    setBool(false);
    return;
  }
  setText(text);
}

void CAttrValue::setBool(bool v) noexcept {
  bool_ = v ? 1 : 0;
  storeKind(kKindBool, kValidBool);
}

void CAttrValue::setInt(i32 v) noexcept {
  int_ = v;
  storeKind(kKindInt, kValidInt);
}

void CAttrValue::setDouble(f64 v) noexcept {
  double_ = v;
  storeKind(kKindDouble, kValidDouble);
}

void CAttrValue::setPointer(void* v) noexcept {
  pointer_ = v;
  storeKind(kKindPointer, kValidPointer);
}

void CAttrValue::setText(const CString& v) {
  text_.assign(v);
  storeKind(kKindText, kValidText);
}

void CAttrValue::setEmpty() noexcept {
  // text_ keeps its old characters here; with no valid bit set, the next getText runs emptyToText,
  // which replaces them.
  storeKind(kKindEmpty, 0);
}

//==== reading

bool CAttrValue::convert(int field, u8 validBit) {
  if ((flags_ & validBit) != 0)
    return true;
  // A kind beyond the table's six rows is read as empty, which keeps the index in range.
  const Converter c = converters[kind_ <= kKindEmpty ? kind_ : kKindEmpty][field];
  // A failure sets no bit, so it is not remembered: each getInt on the text "abc" parses again and
  // gives 0.
  if (c == nullptr || !c(*this))
    return false;
  flags_ |= validBit;
  return true;
}

bool CAttrValue::getBool() {
  return convert(kFieldBool, kValidBool) ? bool_ != 0 : false;
}

i32 CAttrValue::getInt() {
  return convert(kFieldInt, kValidInt) ? int_ : 0;
}

f64 CAttrValue::getDouble() {
  return convert(kFieldDouble, kValidDouble) ? double_ : 0.0;
}

const CString& CAttrValue::getText() {
  return convert(kFieldText, kValidText) ? text_ : emptyString;
}

//==== conversion table

bool CAttrValue::boolToInt(CAttrValue& v) {
  v.int_ = v.bool_ != 0 ? 1 : 0;
  return true;
}

bool CAttrValue::boolToText(CAttrValue& v) {
  v.text_ = v.bool_ != 0 ? "true" : "false";
  return true;
}

bool CAttrValue::doubleToBool(CAttrValue& v) {
  // Comparisons with NaN are false, so NaN gives false.
  v.bool_ = (v.double_ >= 0.5 || v.double_ <= -0.5) ? 1 : 0;
  return true;
}

bool CAttrValue::doubleToInt(CAttrValue& v) {
  // NaN has to leave before the range tests: it would fail both and reach the cast to i32, which
  // is undefined for it.
  if (std::isnan(v.double_))
    return false;
  const f64 r = roundAwayFromZero(v.double_);
  // Out-of-range values saturate rather than wrap: a huge size stays huge.
  if (r >= 2147483647.0)
    v.int_ = 2147483647;
  else if (r <= -2147483648.0)
    v.int_ = -2147483647 - 1;
  else
    v.int_ = static_cast<i32>(r);
  return true;
}

bool CAttrValue::doubleToText(CAttrValue& v) {
  if (!std::isfinite(v.double_))
    return false;
  // Rounds in ten-thousandths: 1.23456 becomes 12345.6, then 12346, and is written as "1.2346".
  const f64 scaled = roundAwayFromZero(v.double_ * 10000.0);
  // The bound lies just under the i64 maximum of about 9.223e18, so the cast is defined; a product
  // that overflowed to infinity also takes the path below.
  if (scaled < 9.2e18 && scaled > -9.2e18) {
    formatFixed(v.text_, static_cast<i64>(scaled), 4);
    return true;
  }
  // Ten-thousandths beyond 64 bits: such doubles carry at most a few binary
  // fraction digits, which "%.4f" writes exactly.
  char buffer[400];
  // The largest finite double needs 309 digits, plus sign, point, four decimals and terminator:
  // 316 characters, within the buffer.
  std::snprintf(buffer, sizeof(buffer), "%.4f", v.double_);
  v.text_ = buffer;
  return true;
}

bool CAttrValue::intToBool(CAttrValue& v) {
  v.bool_ = v.int_ != 0 ? 1 : 0;
  return true;
}

bool CAttrValue::intToDouble(CAttrValue& v) {
  v.double_ = static_cast<f64>(v.int_);
  return true;
}

bool CAttrValue::intToText(CAttrValue& v) {
  v.text_ = CString::fromInt(v.int_);
  return true;
}

bool CAttrValue::textToBool(CAttrValue& v) {
  bool ok = false;
  const bool b = parseBoolText(v.text_, false, ok);
  if (!ok)
    return false;
  v.bool_ = b ? 1 : 0;
  return true;
}

bool CAttrValue::textToDouble(CAttrValue& v) {
  bool ok = false;
  const f64 d = v.text_.isWide() ? parseDoubleChars32(v.text_.chars32(), ok)
                                 : parseDoubleChars8(reinterpret_cast<const char*>(v.text_.chars8()), ok);
  if (!ok)
    return false;
  v.double_ = d;
  return true;
}

bool CAttrValue::textToInt(CAttrValue& v) {
  bool ok = false;
  const i32 i = v.text_.parseInt(0, &ok);
  if (!ok)
    return false;
  v.int_ = i;
  return true;
}

bool CAttrValue::fail(CAttrValue&) {
  return false;
}

bool CAttrValue::emptyToBool(CAttrValue& v) {
  v.bool_ = 0;
  return true;
}

bool CAttrValue::emptyToDouble(CAttrValue& v) {
  v.double_ = 0.0;
  return true;
}

bool CAttrValue::emptyToInt(CAttrValue& v) {
  v.int_ = 0;
  return true;
}

bool CAttrValue::emptyToText(CAttrValue& v) {
  v.text_.assign(emptyString);
  return true;
}

// Rows follow the kKind constants and columns the kField constants, so a change to either
// numbering must be made here too. Converters read the kind's own field and never another cached
// one, so the order of reads can't change a result: 0.25 read as text still gives 0.25 as a
// double.
const CAttrValue::Converter CAttrValue::converters[6][4] = {
    // columns: to bool, to double, to int, to text
    {nullptr, &fail, &boolToInt, &boolToText},                 // bool
    {&doubleToBool, nullptr, &doubleToInt, &doubleToText},     // double
    {&intToBool, &intToDouble, nullptr, &intToText},           // int
    {&textToBool, &textToDouble, &textToInt, nullptr},         // text
    {&fail, &fail, &fail, &fail},                              // pointer
    {&emptyToBool, &emptyToDouble, &emptyToInt, &emptyToText}, // empty
};

//==== attribute maps

CAttrValue* findAttrValue(const CAttrMap& map, const CString& name) {
  return map.lookup(name);
}

bool getAttrBool(const CAttrMap& map, const CString& name) {
  // The map is const but its values are not: this read may convert and write the cache, so it
  // counts as a change when threads share a map.
  CAttrValue* v = map.lookup(name);
  return v != nullptr ? v->getBool() : false;
}

i32 getAttrInt(const CAttrMap& map, const CString& name) {
  CAttrValue* v = map.lookup(name);
  return v != nullptr ? v->getInt() : 0;
}

f64 getAttrDouble(const CAttrMap& map, const CString& name) {
  CAttrValue* v = map.lookup(name);
  return v != nullptr ? v->getDouble() : 0.0;
}

const CString& getAttrString(const CAttrMap& map, const CString& name) {
  CAttrValue* v = map.lookup(name);
  // The reference points into the value held by the map, so copy the text before storing to that
  // name again or removing it.
  return v != nullptr ? v->getText() : emptyString;
}

void* getAttrPointer(const CAttrMap& map, const CString& name) {
  CAttrValue* v = map.lookup(name);
  // Null can mean an absent name, another kind or a stored null pointer; findAttrValue tells these
  // apart.
  return v != nullptr ? v->getPointer() : nullptr;
}

} // namespace kel
