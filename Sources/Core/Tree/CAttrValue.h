#pragma once
// CAttrValue: one typed attribute value with cached conversions.
//
// A value has a kind (bool, double, int, text, pointer or empty) whose own
// field is the authority; reading it as another type runs the conversion
// table once and caches the result in that type's field, marked by a valid
// bit. Storing a new value (typing text, a setter, assignment) replaces the
// kind and the valid bits; the queued and handler-looked-up bits belong to
// the stored attribute and survive every store.
//
//   kind     own field   arises from
//   bool     bool        the texts "true" and "false"
//   double   double      setDouble
//   int      int         text in canonical decimal form ("42", "-7"), setInt
//   text     text        any other non-empty text
//   pointer  pointer     setPointer (never converted)
//   empty    none        empty text; a value just created
//
// Conversions (rows: kind; "fails" leaves the value as it was):
//   from     to bool                 to double          to int                 to text
//   bool     (own)                   fails (*)          0 or 1                 "true" / "false"
//   double   |v| >= 0.5, NaN false   (own)              nearest, halves away   four decimals ("0.2500")
//   int      != 0                    exact              (own)                  decimal
//   text     parseBoolText           parseDoubleChars   CString::parseInt      (own)
//   pointer  fails                   fails              fails                  fails
//   empty    false                   0.0                0                      ""
// (*) Readers of boolean attributes as numbers across the system expect a bool
//     to give 0.0 there, so bool to double stays a failure rather than 0/1.
// Doubles outside the i32 range convert to the nearest bound; NaN fails to int
// and to text, and so do infinities to text. A double whose ten-thousandths do
// not fit in 64 bits (|v| >= 9.2e14) is written with four decimals by the C
// library, which gives the same digits for such values.
//
// Values live in attribute maps (CAttrMap): an object's attributes, and the
// records of named events. An object links its queued values through the
// queued link; only CObject touches that link and the handler slot.
// Threads: none of its own; a value belongs to the thread that works on its map.

#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CoreFwd.h"
#include "Core/KelTypes.h"

namespace kel {

// Applies one attribute to an object (the class's handler for that name).
using CAttrHandler = CError* (*)(CObject* object, CAttrValue& value);

class CAttrValue {
public:
  //==== kinds and flags
  static constexpr u8 kKindBool = 0;
  static constexpr u8 kKindDouble = 1;
  static constexpr u8 kKindInt = 2;
  static constexpr u8 kKindText = 3;
  static constexpr u8 kKindPointer = 4;
  static constexpr u8 kKindEmpty = 5;

  static constexpr u8 kValidBool = 1;
  static constexpr u8 kValidDouble = 2;
  static constexpr u8 kValidInt = 4;
  static constexpr u8 kValidText = 8;
  static constexpr u8 kValidPointer = 16;
  static constexpr u8 kValidMask = 31;
  static constexpr u8 kQueued = 32;
  static constexpr u8 kHandlerLookedUp = 64;

  //==== construction
  // Kind empty, no bits set, empty text.
  CAttrValue() noexcept = default;
  ~CAttrValue() = default;
  // A copy takes the content (kind, valid bits and valid fields) only: a new
  // value is neither queued nor linked to a handler.
  CAttrValue(const CAttrValue& other);
  // Assignment stores other's content; this value's queued and handler state stay.
  CAttrValue& operator=(const CAttrValue& other);

  //==== storing
  // Types text: canonical decimal integer -> int; "" -> empty; "true"/"false"
  // -> bool; anything else -> text ("+7", "007", "0x10", "-0", "1.5", "True").
  void setFromText(const CString& text);
  void setBool(bool v) noexcept;
  void setInt(i32 v) noexcept;
  void setDouble(f64 v) noexcept;
  void setPointer(void* v) noexcept;
  // Kind text without typing: "5" stored this way stays text.
  void setText(const CString& v);
  void setEmpty() noexcept;
  // Copies kind, valid bits and the valid fields of other; queued and handler state stay.
  void assignValue(const CAttrValue& other);

  //==== reading (converting once and caching; defaults on failure)
  bool getBool();
  i32 getInt();
  f64 getDouble();
  // The stored text, valid until the value is stored again; emptyString when
  // the kind cannot be converted.
  const CString& getText();
  // The pointer for kind pointer, else null; there is no conversion.
  void* getPointer() const noexcept { return kind_ == kKindPointer ? pointer_ : nullptr; }

  u8 kind() const noexcept { return kind_; }
  u8 flags() const noexcept { return flags_; }
  bool hasValid(u8 bit) const noexcept { return (flags_ & bit) != 0; }

  //==== conversion table
  // Writes one wanted field from the value's own kind; false when it cannot.
  using Converter = bool (*)(CAttrValue& value);
  static constexpr int kFieldBool = 0;
  static constexpr int kFieldDouble = 1;
  static constexpr int kFieldInt = 2;
  static constexpr int kFieldText = 3;
  // One row per kind (0...5), one column per wanted field; the own column is null.
  static const Converter converters[6][4];

private:
  friend class CObject;

  // Runs the table entry for the wanted field; sets its valid bit on success.
  bool convert(int field, u8 validBit);
  void storeKind(u8 kind, u8 validBit) noexcept {
    kind_ = kind;
    flags_ = static_cast<u8>((flags_ & (kQueued | kHandlerLookedUp)) | validBit);
  }

  static bool boolToInt(CAttrValue& v);
  static bool boolToText(CAttrValue& v);
  static bool doubleToBool(CAttrValue& v);
  static bool doubleToInt(CAttrValue& v);
  static bool doubleToText(CAttrValue& v);
  static bool intToBool(CAttrValue& v);
  static bool intToDouble(CAttrValue& v);
  static bool intToText(CAttrValue& v);
  static bool textToBool(CAttrValue& v);
  static bool textToDouble(CAttrValue& v);
  static bool textToInt(CAttrValue& v);
  static bool fail(CAttrValue& v);
  static bool emptyToBool(CAttrValue& v);
  static bool emptyToDouble(CAttrValue& v);
  static bool emptyToInt(CAttrValue& v);
  static bool emptyToText(CAttrValue& v);

  CAttrValue* queuedLink_ = nullptr; // next value of the owner's queued stack while kQueued is set
  CAttrHandler handler_ = nullptr;   // the class handler (null: none) while kHandlerLookedUp is set
  f64 double_ = 0.0;
  void* pointer_ = nullptr;
  i32 int_ = 0;
  CString text_;
  u8 bool_ = 0;
  u8 kind_ = kKindEmpty;
  u8 flags_ = 0;
};

//==== attribute maps
// Lookups on a map by name, as the getters of CObject read their attributes;
// event handlers read their records the same way. Absent or unconvertible
// gives false, 0, 0.0, emptyString or null.
CAttrValue* findAttrValue(const CAttrMap& map, const CString& name);
bool getAttrBool(const CAttrMap& map, const CString& name);
i32 getAttrInt(const CAttrMap& map, const CString& name);
f64 getAttrDouble(const CAttrMap& map, const CString& name);
const CString& getAttrString(const CAttrMap& map, const CString& name);
void* getAttrPointer(const CAttrMap& map, const CString& name);

} // namespace kel
