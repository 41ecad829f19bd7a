#pragma once
// CArguments: the command line of a stand-alone tool built on the framework:
// declared arguments, checking, value conversion and the usage text.
//
// Call sequence: the tool sets its description and date, declares its
// required arguments (in command-line order) and its options, hands over the
// command line (setCommandLine), calls check, and on success reads the
// values. On failure it prints the error (CSystem::printErrorAndFree, which
// stays quiet for the empty-message error that follows the help text) and
// stops. The plug-in itself declares nothing and never checks.
//
// Command-line rules (check):
//   positional   an argument that is empty or does not begin with '-'; each
//                fills the next required argument
//   -x VALUE     a short option; its value follows at once ("-xVALUE") or as
//   -xVALUE      the next argument; a boolean short option takes no value
//   --name=VALUE a long option; "--name" alone only for booleans ("true"); a
//   --name       short name or a second name is refused after "--"
//   -h, --help   prints the full usage text and fails with an empty message
// Every argument is trimmed first. Options are taken out of the argument
// list, so afterwards it holds the positional arguments only. Positions in
// messages count positional arguments and options from 1 (a value given as
// the next argument does not count).
//
// Argument types and what conversion does with the text:
//   1 file name: not empty, no trailing '/'   5 boolean (one byte)
//   2 file name, may be empty                  6 integer (32-bit)
//   3 folder name: '/' appended when missing   7 floating point (double)
//   4 C identifier
// File and folder names refuse characters with codes up to 30 and have every
// '\' turned into '/'.
//
// Ownership: the object owns its records and strings. Threads: one at a time.

#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

// A converted argument value; which member holds it depends on the type.
union CArgValue {
  u8 boolValue;
  i32 intValue;
  f64 doubleValue;
};

class CArguments : public CCheckedObject {
public:
  static constexpr i32 kTypeFileName = 1;
  static constexpr i32 kTypeFileNameOrEmpty = 2;
  static constexpr i32 kTypeFolderName = 3;
  static constexpr i32 kTypeCIdentifier = 4;
  static constexpr i32 kTypeBool = 5;
  static constexpr i32 kTypeInt = 6;
  static constexpr i32 kTypeDouble = 7;

  // The author shown in the notice line of the usage text.
  static constexpr const char* kAuthor = "Quorvel";
  // Column at which printWords wraps.
  static constexpr i32 kLineWidth = 80;

  // Declares the help option (-h, --help).
  CArguments();
  ~CArguments() override;
  CArguments(const CArguments&) = delete;
  CArguments& operator=(const CArguments&) = delete;

  //==== declaring
  void setDescription(const CString& text) { description_ = text; }
  // Printed whole in parentheses, and from its eighth character on (the year
  // of a "Mmm dd yyyy" date) in the notice line.
  void setDate(const CString& text) { date_ = text; }
  void addRequired(const CString& name, i32 type, const CString& description);
  // shortName 0 means none, an empty longName none; defaultText is the value
  // text until the option is given.
  void addOption(char shortName, const CString& longName, i32 type, const CString& description,
                 const CString& defaultText);
  // A name refused after "--".
  void addSecondName(const CString& name);
  // argv without its first element (the program), each element UTF-8.
  void setCommandLine(int argc, const char* const* argv);
  void setArguments(const CStringList& arguments) { arguments_ = arguments; }

  //==== checking
  // Null when the command line is accepted; may print the help text.
  [[nodiscard]] CError* check();
  // Validates and converts one value text as its type says; types 1 to 3
  // change text in place. Types outside 1...7 are accepted unchanged.
  [[nodiscard]] static CError* parseArgValue(CArgValue& value, CString& text, i32 type, const CString& name,
                                             i32 position);

  //==== results (after check)
  // The positional arguments, normalised by their types.
  const CStringList& arguments() const noexcept { return arguments_; }
  i32 requiredCount() const noexcept { return required_.count(); }
  const CString& requiredText(i32 i) const noexcept;
  const CArgValue& requiredValue(i32 i) const noexcept { return required_[i]->value; }
  i32 requiredPosition(i32 i) const noexcept { return required_[i]->position; }
  // Options by any of their names; an unknown name gives false, 0, null or -1.
  bool hasOption(const CString& name) const { return findOption(name) != nullptr; }
  bool isGiven(const CString& name) const { return optionPosition(name) >= 0; }
  i32 optionPosition(const CString& name) const;
  // The value text (the default until given); null for an unknown name.
  const CString* optionText(const CString& name) const;
  // The name the option was given under (empty until given).
  const CString* optionGivenName(const CString& name) const;
  bool optionBool(const CString& name) const;
  i32 optionInt(const CString& name) const;
  f64 optionDouble(const CString& name) const;

  //==== usage text (standard output, UTF-8)
  // Short: program, notice, usage line and description; full adds every
  // argument's description.
  void printHelp(bool full) const;
  // The words of text (separated at blanks) wrapped before column 80,
  // optionally indented by two blanks, then a newline and optionally a blank line.
  static void printWords(const CString& text, bool indent, bool blankLine);
  // The bundle path's last element: the tool's file name.
  static CString programName();

private:
  struct CRequiredArg {
    i32 index = 0;
    CString name;
    i32 type = 0;
    CString description;
    i32 position = -1;
    CArgValue value{};
  };
  struct COptionArg {
    const CString* shortName = nullptr; // the map's key, or null
    i32 type = 0;
    CString description;
    CString valueText;
    CString givenName;
    i32 position = -1;
    CArgValue value{};
  };

  COptionArg* findOption(const CString& name) const;
  // The name an option is known by in messages: its long name, else its short one.
  const CString* optionNameOf(const COptionArg* option) const;
  // Records an accepted option (step shared by short and long forms).
  CError* acceptOption(COptionArg& option, const CString& name, const CString& value, i32 position, i32 index);

  CStringList arguments_;
  CString description_;
  CString date_;
  CTreeMap<CString, u8> secondNames_;
  CPtrArray<CRequiredArg> required_;
  CPtrArray<COptionArg> options_;
  CTreeMap<CString, COptionArg*> optionMap_;
};

} // namespace kel
