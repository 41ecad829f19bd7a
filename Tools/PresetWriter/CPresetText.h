#pragma once
// CPresetText: reads a preset text (the authored form of factory banks,
// built-in preset lists and test fixtures) into preset records and writes
// them as the compressed record a file, an embedded resource or an
// application-data item holds.
//
// Text format (UTF-8, an optional byte-order mark; blanks and line breaks
// separate tokens and are otherwise free; '#' starts a comment to the end of
// the line):
//
//   kind bank                        first: what the text produces
//                                      preset  one preset record in a compressed
//                                              record 'aprs' (a .cpf file)
//                                      bank    one bank record in 'abnk' (.cbf)
//                                      list    u32 bank count, then the bank
//                                              records, in 'alst' (the
//                                              application-data preset list)
//   bank "Factory ROM"               a bank and its name: exactly one in a bank
//                                    text, any number in a list, none in a
//                                    preset text
//   preset "GATE:Soft"               a preset of the last bank and its full
//                                    name (registry id, colon, visible name);
//                                    a preset text holds exactly one
//   param "thr" "plugin.modMain.thr" float 1
//                                    an entry of the last preset: short name,
//                                    declaration full name, data type ('float',
//                                    'string' or 'raw'), element size (1 to
//                                    65536; 1 for string and raw), then
//                                    optionally 'single-group' (at most one
//                                    group) and 'single-element' (at most one
//                                    element per group)
//     group -30 -24.5                a group of the last entry, its elements
//     group (100 0 1) (1000 -3 .7)   following it; an element of several
//     group                          values goes in parentheses, one of a
//                                    single value may; an empty group is
//                                    just the keyword; at most 9999 groups
//                                    (a change for group 9999 would be a
//                                    layout record)
//
// Values: numbers are read whole by the framework's number reader
// (parseDoubleChars8, so "1,5" is 1.5) and must be finite; texts are quoted
// ("..." on one line, escapes \" \\ \n \r \t and \u{hex}; no zero character,
// and not a single blank, which the stored form reads back as empty); raw
// bytes are hex pairs in angle brackets, blanks allowed between the pairs
// (<00 ff 10>, <> for none). Names are quoted texts and never empty.
//
// Refused, with "file:line:column: message" (columns count characters): text
// that is not UTF-8, anything out of place in the structure above, a value of
// the wrong type or element width, a short name given twice in one preset (a
// record keeps only the last), a missing bank or preset.
//
// Output: each entry's data block is what the parameter itself saves: the
// declaration's full name as a string, then the storage data set of all its
// groups, made by a CAudioParamStorage that received the groups as changes.
//
// Call sequence: parse (once per object), then writeFile or writeRecord;
// verify reads written file bytes back with the library's readers. The text
// holds the results in its own bank list. Single-threaded.

#include "Audio/Params/CAudioPreset.h"
#include "Core/CError.h"
#include "Core/IO/COutputStream.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CPresetText {
public:
  enum class Kind { preset, bank, list };

  static constexpr i32 kMaxElementSize = 65536;

  CPresetText() = default;
  CPresetText(const CPresetText&) = delete;
  CPresetText& operator=(const CPresetText&) = delete;

  // Reads text[0..size). sourceName prefixes messages ("Resources/Gate.txt:12:5: ...").
  [[nodiscard]] CError* parse(const u8* text, u32 size, const CString& sourceName);

  Kind getKind() const noexcept { return kind_; }
  // What was read: a preset text gives one bank (unnamed) holding its preset,
  // a bank text one bank.
  const CAudioPresetBankList& getBanks() const noexcept { return banks_; }
  // The compressed-record identifier of the kind ('aprs', 'abnk', 'alst').
  u32 getRecordId() const noexcept;

  // The uncompressed record of the kind.
  [[nodiscard]] CError* writeRecord(COutputStream& out) const;
  // The whole output file: one compressed record around writeRecord's bytes.
  [[nodiscard]] CError* writeFile(COutputStream& out) const;
  // Reads file bytes back as the library does and checks that they hold the
  // record writeRecord gives.
  [[nodiscard]] CError* verify(const u8* bytes, u32 size) const;

private:
  Kind kind_ = Kind::preset;
  CAudioPresetBankList banks_;
};

} // namespace kel
