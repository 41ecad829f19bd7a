/*
 * Matches a command line against declared required arguments and options, converts the texts to
 * typed values and prints the usage text. The program declares its arguments, hands over argv with
 * setCommandLine and calls check; the option getters then read the results by name and
 * requiredText reads by declaration number. check works in two passes over shared state: the first
 * takes the options out of arguments_ until only the required ones remain, the second parses the
 * texts, defaults included. The first error ends the check and is returned to the caller, so
 * values are complete only after check has returned null.
 */
#include "Core/System/CArguments.h"
#include "Core/AsciiChars.h"

#include "Core/System/CSystem.h"
#include "Core/NumberText.h"

#include <cstdio>
#include <string>

namespace kel {

namespace {

// Gives 0 for an empty text, so comparing the result with '/' or '.' needs no separate test for
// emptiness.
u32 lastChar(const CString& text) noexcept { return text.isEmpty() ? 0 : text.charAt(text.length() - 1); }

// Works in place on whichever of the two character widths the text is stored in; the length stays
// the same.
void replaceBackslashes(CString& text) noexcept {
  const i32 n = text.length();
  if (text.isWide()) {
    u32* c = text.chars32();
    for (i32 i = 0; i < n; ++i)
      if (c[i] == '\\')
        c[i] = '/';
  } else {
    u8* c = text.chars8();
    for (i32 i = 0; i < n; ++i)
      if (c[i] == '\\')
        c[i] = '/';
  }
}

CString pos(i32 position) { return CString::fromInt(position); }

} // namespace

//==== declaring

CArguments::CArguments() {
  // Help is declared like any other option, so options_ has at least one entry, which printHelp
  // counts on. Its default "false" matters too: check parses the defaults of options that were not
  // given, and an empty text might not pass as a boolean.
  addOption('h', CString("help"), kTypeBool, CString("-h, --help: prints this help text."), CString("false"));
}

// The two lists own the records. optionMap_ holds plain pointers, often two names for one record,
// so deleting through the map would free a record twice.
CArguments::~CArguments() {
  for (i32 i = required_.count() - 1; i >= 0; --i)
    delete required_[i];
  for (i32 i = options_.count() - 1; i >= 0; --i)
    delete options_[i];
}

void CArguments::addRequired(const CString& name, i32 type, const CString& description) {
  CRequiredArg* record = new CRequiredArg();
  // Until check assigns the real place, the index is the declaration number: 0 for the first
  // required argument, 1 for the second.
  record->index = required_.count();
  record->name = name;
  record->type = type;
  record->description = description;
  required_.add(record);
}

// Enters one record under up to two names. Declaring a name again points that name at the newer
// record, while the older one stays in options_ and is still parsed and listed in the help.
void CArguments::addOption(char shortName, const CString& longName, i32 type, const CString& description,
                           const CString& defaultText) {
  COptionArg* record = new COptionArg();
  record->type = type;
  record->description = description;
  record->valueText = defaultText;
  if (shortName != 0) {
    const char text[2] = {shortName, 0};
    auto* node = optionMap_.findOrInsert(CString(text));
    node->value = record;
    // Keeps the address of the key inside the map node, not a copy. check uses it to refuse the
    // short name after two dashes, and optionNameOf to tell the short key from the long one, so
    // the node must stay in place as long as the record is used.
    record->shortName = &node->key;
  }
  // Empty names are kept out of the map, so a bare "--" finds no option and is reported as an
  // invalid name.
  if (!longName.isEmpty())
    optionMap_.findOrInsert(longName)->value = record;
  options_.add(record);
}

// Only the presence of the name counts, not the 1. check refuses such a name in the "--name" form,
// while lookups through findOption do not consult this set.
void CArguments::addSecondName(const CString& name) { secondNames_.findOrInsert(name)->value = 1; }

void CArguments::setCommandLine(int argc, const char* const* argv) {
  arguments_.clear();
  // Starts at 1 because argv[0] is the program itself. A null entry becomes an empty argument, so
  // the later ones keep their positions.
  for (int i = 1; i < argc; ++i)
    arguments_.add(CString::fromUTF8(argv[i] != nullptr ? argv[i] : ""));
}

//==== checking

CError* CArguments::check() {
  // Running the program bare when it needs arguments prints the short help, without the argument
  // descriptions, before the error is returned.
  if (arguments_.count() == 0 && required_.count() > 0) {
    printHelp(false);
    return KEL_ERROR("Please specify --help or -h to get the command line information.");
  }

  i32 position = 1;
  i32 taken = 0; // required arguments filled so far
  i32 i = 0;
  // Each round either steps i past a required argument or removes an option at i, so the loop ends
  // although the list shrinks under it. With "in -v out", i goes to 1 after "in", stays 1 while
  // "-v" is removed, and then meets "out" at index 1.
  while (i < arguments_.count()) {
    arguments_[i] = arguments_[i].trim();
    const CString& argument = arguments_[i];

    // An empty argument fills a required place; whether empty is acceptable is decided later by
    // its type. Anything with a leading dash is taken as an option, so "-5" looks for an option
    // named "5".
    if (argument.isEmpty() || argument.charAt(0) != '-') {
      if (taken >= required_.count())
        return KEL_ERROR("@kelstr_CArguments_check_TooManyArguments Too many arguments specified in the command "
                         "line at position %1.",
                         pos(position));
      // Options before it are already out of the list, so its index is final.
      required_[taken]->index = i;
      required_[taken]->position = position;
      ++taken;
      ++position;
      ++i;
      continue;
    }
    // A lone "-" has no name, and the test also keeps the charAt(1) below within the text.
    if (argument.length() == 1)
      return KEL_ERROR("@kelstr_CArguments_check_InvalidArgument Invalid argument \"%1\" specified at command line "
                       "position %2.",
                       argument, pos(position));

    CString name;
    CString value;
    COptionArg* option = nullptr;
    if (argument.charAt(1) != '-') {
      // The short form uses exactly one character as the name and the remainder as the value:
      // "-ofile" gives the name "o" and the value "file".
      name = argument.mid(1, 1);
      option = findOption(name);
      if (option == nullptr)
        return KEL_ERROR("@kelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified "
                         "at command line position %2.",
                         argument, pos(position));
      const CString rest = argument.mid(2).trim();
      if (option->type == kTypeBool) {
        // Boolean switches cannot be bundled: in "-ab", with "a" boolean, the "b" counts as an
        // unexpected value.
        if (!rest.isEmpty())
          return KEL_ERROR("@kelstr_CArguments_check_UnexpectedArgValue Unexpected argument value specified in "
                           "\"%1\" at command line position %2.",
                           argument, pos(position));
        value = CString("true");
      } else if (!rest.isEmpty()) {
        value = rest;
      } else {
        if (i + 1 >= arguments_.count())
          return KEL_ERROR("@kelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at "
                           "command line position %2.",
                           argument, pos(position));
        // The next argument is taken whatever it starts with, so "-n -5" gives "n" the value "-5".
        // It has to leave the list here, or the next round would read it as an argument of its
        // own. Removing i + 1 before acceptOption removes i keeps both indices valid.
        value = arguments_[i + 1].trim();
        arguments_.removeAt(i + 1);
      }
    } else {
      CStringList parts;
      argument.mid(2).split(parts, '=', false, true);
      name = parts.count() > 0 ? parts[0].trim() : CString();
      option = findOption(name);
      // A short name is in the same map as the long ones, so "--h" would find the help option;
      // comparing with the stored key turns it down.
      const bool isShortName = option != nullptr && option->shortName != nullptr && *option->shortName == name;
      if (option == nullptr || isShortName || secondNames_.find(name) != nullptr)
        return KEL_ERROR("@kelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified "
                         "at command line position %2.",
                         argument, pos(position));
      // A long option takes its value only after '=', never from the next argument. A boolean may
      // stand bare, meaning "true", or carry a value as in "--name=false".
      if (parts.count() == 2) {
        value = parts[1].trim();
      } else if (parts.count() <= 1 && option->type == kTypeBool) {
        value = CString("true");
      } else {
        return KEL_ERROR("@kelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at "
                         "command line position %2.",
                         argument, pos(position));
      }
    }
    // On success the argument at i is gone and the next one has moved into its place, so i is not
    // advanced here.
    KEL_TRY(acceptOption(*option, name, value, position, i));
    ++position;
  }

  // By now the options and their separate values have been removed, so what is left can be counted
  // directly against the required arguments.
  if (arguments_.count() < required_.count())
    return KEL_ERROR("@kelstr_CArguments_check_NotEnoughArguments Not enough required arguments specified in the "
                     "command line.");

  // Parsing waits until the list has stopped shrinking, because each record finds its text through
  // an index into it.
  for (CRequiredArg* record : required_)
    KEL_TRY(parseArgValue(record->value, arguments_[record->index], record->type, record->name, record->position));
  // Options that were not given are parsed as well, from their default text, so a default that
  // does not fit its type makes check fail. A kTypeFileName option with an empty default, for
  // example, has to be given; kTypeFileNameOrEmpty avoids that.
  for (COptionArg* record : options_) {
    const CString& name = !record->givenName.isEmpty() ? record->givenName : *optionNameOf(record);
    KEL_TRY(parseArgValue(record->value, record->valueText, record->type, name, record->position));
  }
  return nullptr;
}

// Records a value for the option and drops its argument from the list. The value stays text here;
// conversion is left to the second pass of check.
CError* CArguments::acceptOption(COptionArg& option, const CString& name, const CString& value, i32 position,
                                 i32 index) {
  if (name == CString("h") || name == CString("help")) {
    printHelp(true);
    // The error with an empty text is how check stops after printing the help: the caller gets a
    // non-null result but no message to show.
    return KEL_ERROR(CString());
  }
  // Positions of given options start at 1, so a value of 0 or more means the option was already
  // set, under either of its names: "-o a" followed by the long form of the same option is
  // refused.
  if (option.position >= 0)
    return KEL_ERROR("@kelstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s value at command line "
                     "position %2 is not allowed.",
                     name, pos(position));
  option.givenName = name;
  option.position = position;
  option.valueText = value;
  arguments_.removeAt(index);
  return nullptr;
}

// Converts one text according to its type. Paths are normalised in the text itself, which belongs
// to arguments_ or the option record, so requiredText and optionText return the changed form;
// booleans and numbers go into value.
CError* CArguments::parseArgValue(CArgValue& value, CString& text, i32 type, const CString& name, i32 position) {
  switch (type) {
  case kTypeFileName:
  case kTypeFileNameOrEmpty:
  case kTypeFolderName: {
    for (i32 i = 0; i < text.length(); ++i) {
      if (text.charAt(i) <= 30)
        return KEL_ERROR("@kelstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at the command "
                         "line position %2 contains unallowed characters.",
                         name, pos(position));
    }
    // Must come before the slash tests, so that "a\b\" becomes "a/b/" and is recognised as ending
    // in a slash: an error for a file name, accepted for a folder.
    replaceBackslashes(text);
    if (type == kTypeFileName && text.isEmpty())
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" specified at the "
                       "command line position %2 cannot be empty.",
                       name, pos(position));
    if (type != kTypeFolderName && lastChar(text) == '/')
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" specified at the "
                       "command line position %2 cannot end with a slash.",
                       name, pos(position));
    // Folder names end in '/' so that a file name can be appended directly: "out" becomes "out/".
    // An empty name stays empty, since "/" would mean the root folder.
    if (type == kTypeFolderName && !text.isEmpty() && lastChar(text) != '/')
      text.appendChar('/');
    return nullptr;
  }
  case kTypeCIdentifier: {
    if (text.isEmpty())
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the command line "
                       "position %2 contains an empty C identifier.",
                       name, pos(position));
    const u32 first = text.charAt(0);
    // Only ASCII letters, digits and '_' pass, with no digit in front: "_x1" is accepted, "1x" is
    // not.
    if (!isAsciiLetter(first) && first != '_')
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_CIdentNonAlpha C identifier \"%1\" specified in the \"%2\" "
                       "argument at the command line position %3 cannot begin with a non-alpha character.",
                       text, name, pos(position));
    for (i32 i = 1; i < text.length(); ++i) {
      const u32 c = text.charAt(i);
      if (!isAsciiLetter(c) && c != '_' && !(c >= '0' && c <= '9'))
        return KEL_ERROR("@kelstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" specified in the "
                         "\"%2\" argument at the command line position %3 contains unallowed character(s).",
                         text, name, pos(position));
    }
    return nullptr;
  }
  case kTypeBool: {
    bool ok = false;
    // Upper and lower case are treated alike; the stored text keeps its original spelling for the
    // error message and optionText.
    const bool result = parseBoolText(text.toLower(), false, ok);
    if (!ok)
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s boolean value \"%2\" "
                       "specified at the command line position %3.",
                       name, text, pos(position));
    value.boolValue = result ? 1 : 0;
    return nullptr;
  }
  case kTypeInt: {
    bool ok = false;
    const i32 result = text.parseInt(0, &ok);
    if (!ok)
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s integer value \"%2\" "
                       "specified at the command line position %3.",
                       name, text, pos(position));
    value.intValue = result;
    return nullptr;
  }
  case kTypeDouble: {
    bool ok = false;
    // Parses the characters in the width they are stored in, without converting the text first.
    // Neither parser is given a length, so the end must be recognisable from the characters
    // themselves.
    const f64 result = text.isWide() ? parseDoubleChars32(text.chars32(), ok)
                                     : parseDoubleChars8(reinterpret_cast<const char*>(text.chars8()), ok);
    value.doubleValue = ok ? result : 0.0;
    if (!ok)
      return KEL_ERROR("@kelstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s floating point "
                       "value \"%2\" specified at the command line position %3.",
                       name, text, pos(position));
    return nullptr;
  }
  default:
    // Other types need no conversion: their text is the value.
    return nullptr;
  }
}

//==== results

CArguments::COptionArg* CArguments::findOption(const CString& name) const {
  COptionArg* const* record = optionMap_.lookup(name);
  return record != nullptr ? *record : nullptr;
}

// Walks the whole map, since a record does not store its long name. The result is never null,
// which check relies on when it dereferences it.
const CString* CArguments::optionNameOf(const COptionArg* option) const {
  // The long name when there is one (it reads better in messages), else the short one.
  const CString* shortName = nullptr;
  for (auto* node = optionMap_.first(); node != nullptr; node = CTreeMap<CString, COptionArg*>::next(node)) {
    if (node->value != option)
      continue;
    if (&node->key != option->shortName)
      return &node->key;
    shortName = &node->key;
  }
  return shortName != nullptr ? shortName : &emptyString;
}

const CString& CArguments::requiredText(i32 i) const noexcept {
  // The bounds test covers the stored index, giving the empty string when too few arguments are
  // there; i itself must be a valid declaration number.
  const i32 index = required_[i]->index;
  return index >= 0 && index < arguments_.count() ? arguments_[index] : emptyString;
}

i32 CArguments::optionPosition(const CString& name) const {
  const COptionArg* option = findOption(name);
  // The -1 for an unknown name cannot be confused with a given option, whose position is at least
  // 1.
  return option != nullptr ? option->position : -1;
}

const CString* CArguments::optionText(const CString& name) const {
  const COptionArg* option = findOption(name);
  return option != nullptr ? &option->valueText : nullptr;
}

const CString* CArguments::optionGivenName(const CString& name) const {
  const COptionArg* option = findOption(name);
  return option != nullptr ? &option->givenName : nullptr;
}

bool CArguments::optionBool(const CString& name) const {
  const COptionArg* option = findOption(name);
  // Asking with the wrong type gives the same answer as an unknown name, here false, and 0 in the
  // two numeric getters below.
  return option != nullptr && option->type == kTypeBool && option->value.boolValue != 0;
}

i32 CArguments::optionInt(const CString& name) const {
  const COptionArg* option = findOption(name);
  return option != nullptr && option->type == kTypeInt ? option->value.intValue : 0;
}

f64 CArguments::optionDouble(const CString& name) const {
  const COptionArg* option = findOption(name);
  return option != nullptr && option->type == kTypeDouble ? option->value.doubleValue : 0.0;
}

//==== usage text

CString CArguments::programName() {
  // Keeps what follows the last '/': "/opt/x/tool" gives start = 7 and "tool". A path without a
  // slash is returned whole.
  const CString& path = CSystem::getBundlePath();
  i32 start = 0;
  for (i32 i = 0; i < path.length(); ++i)
    if (path.charAt(i) == '/')
      start = i + 1;
  return path.mid(start);
}

void CArguments::printHelp(bool full) const {
  const CString program = programName();

  CString head = program;
  head.append(" (");
  head.append(date_);
  head.append(") Copyright (c) ");
  // Expects the year from offset 7 on, as in a text of the form "Mmm dd yyyy"; a shorter date
  // leaves the year blank.
  head.append(date_.length() > 7 ? date_.mid(7) : CString());
  head.append(" ");
  head.append(kAuthor);
  printWords(head, false, true);

  CString usage("Usage: ");
  usage.append(program);
  for (const CRequiredArg* record : required_) {
    usage.append(" <");
    usage.append(record->name);
    usage.append(">");
  }
  // The built-in help option alone is not worth announcing, hence more than one.
  if (options_.count() > 1)
    usage.append(" [options]");
  printWords(usage, true, true);

  printWords(description_, false, true);
  if (!full)
    return;

  if (required_.count() > 0) {
    printWords(CString(required_.count() == 1
                           ? "* Required argument:"
                           : "* Required arguments (should be defined in a strict left-to-right order):"),
               false, false);
    for (const CRequiredArg* record : required_)
      printWords(record->description, true, false);
    std::fputs("\n", stdout);
  }
  printWords(CString("* Optional arguments (can be defined anywhere in the command line):"), false, false);
  for (const COptionArg* record : options_)
    printWords(record->description, true, false);
  std::fflush(stdout);
}

// Prints one paragraph wrapped at word boundaries, with two blanks after a word ending in a full
// stop. The text is collected first and written in one call.
void CArguments::printWords(const CString& text, bool indent, bool blankLine) {
  CStringList words;
  text.split(words, ' ', true, true);
  std::string out;
  i32 column = 0;
  if (indent) {
    out += "  ";
    column = 2;
  }
  bool lineStart = true;
  bool afterFullStop = false;
  for (const CString* word : words) {
    const i32 length = word->length();
    const i32 separator = lineStart ? 0 : (afterFullStop ? 2 : 1);
    // Lines stay below kLineWidth. Were it 80, a 9-character word at column 70 with one blank
    // would reach 80 and go to the next line. The first word never wraps, which avoids an empty
    // line at the top.
    if (!lineStart && column + separator + length >= kLineWidth) {
      out += '\n';
      if (indent)
        out += "  ";
      // A word is never split, so one longer than the line runs over; the remainder is the column
      // where it ends on a display that wraps at kLineWidth.
      column = (length + (indent ? 2 : 0)) % kLineWidth;
    } else {
      out.append(static_cast<std::size_t>(separator), ' ');
      column += separator + length;
    }
    out += word->toStdString();
    lineStart = false;
    afterFullStop = lastChar(*word) == '.';
  }
  out += '\n';
  if (blankLine)
    out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

} // namespace kel
