#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Core/AsciiChars.h"

#include "Core/NumberText.h"

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/Tree/CMemberHandlers.h"

#include <cctype>

namespace kel {

namespace {

// Short names keep this many characters of what the declaration wrote.
constexpr i32 kShortNameLength = 7;
// The compact mode prints this many characters of the short name.
constexpr i32 kCompactNameLength = 3;

// The C library's lower-case mapping as CString::toLower applies it: 8-bit
// bytes from 0x80 reach it as negative values and stay; 32-bit codes above
// 0xFF are outside its domain and stay too.
u32 lowerCode(u32 c) {
  return c < 0x80 ? static_cast<u32>(std::tolower(static_cast<int>(c))) : c;
}

u32 lowerCode(u32 c, bool wide) {
  if (!wide)
    return lowerCode(c);
  return c <= 0xFF ? static_cast<u32>(std::tolower(static_cast<int>(c))) : c;
}

// A stretch of a text, compared in lower case without copying it.
struct CTextSpan {
  const CString* text = nullptr;
  i32 start = 0;
  i32 count = 0;

  u32 lowerAt(i32 i) const { return lowerCode(text->charAt(start + i), text->isWide()); }

  // Equal to name after both are lower-cased.
  bool equalsLowered(const CString& name) const {
    if (name.length() != count)
      return false;
    for (i32 i = 0; i < count; ++i) {
      if (lowerAt(i) != lowerCode(name.charAt(i), name.isWide()))
        return false;
    }
    return true;
  }

  // Equal to a lower-case ASCII word.
  bool equalsWord(const char* word) const {
    i32 i = 0;
    for (; word[i] != 0; ++i) {
      if (i >= count || lowerAt(i) != static_cast<u8>(word[i]))
        return false;
    }
    return i == count;
  }

  CTextSpan prefix(i32 n) const { return CTextSpan{text, start, n < count ? n : count}; }
};

// Index of the first name equal to span in lower case, or -1.
i32 findLowered(const CStringList& names, const CTextSpan& span) {
  for (i32 i = 0; i < names.count(); ++i) {
    if (span.equalsLowered(names[i]))
      return i;
  }
  return -1;
}

} // namespace

void CAudioParamConverterEnum::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("is-boolean"), &callMemberAttr<&CAudioParamConverterEnum::attrIsBoolean>);
  info->addAttrHandler(CString("state-names"), &callMemberAttr<&CAudioParamConverterEnum::attrStateNames>);
}

CError* CAudioParamConverterEnum::attrIsBoolean(CAttrValue& value) {
  isBoolean_ = value.getBool();
  return nullptr;
}

CError* CAudioParamConverterEnum::attrStateNames(CAttrValue& value) {
  value.getText().split(stateNames_, ';', true, true);
  stateShortNames_.clear();
  for (i32 i = 0; i < stateNames_.count(); ++i) {
    CString& name = stateNames_[i];
    const i32 bar = name.find(CString("|"));
    if (bar < 0) {
      stateShortNames_.add(name.mid(0, kShortNameLength));
      continue;
    }
    // The pieces between bars: the first is the long name, the second the short one.
    const i32 nextBar = name.find(CString("|"), bar + 1);
    const i32 pieceLength = nextBar < 0 ? name.length() - bar - 1 : nextBar - bar - 1;
    const i32 shortLength = pieceLength < kShortNameLength ? pieceLength : kShortNameLength;
    stateShortNames_.add(name.mid(bar + 1, shortLength));
    name = name.mid(0, bar);
  }
  return nullptr;
}

bool CAudioParamConverterEnum::findStateName(const CAudioParamInfo& info, const CString& text, i32 firstState,
                                             i32& state) const noexcept {
  i32 start = 0;
  i32 end = text.length();
  while (start < end && isAsciiBlank(text.charAt(start)))
    ++start;
  while (end > start && isAsciiBlank(text.charAt(end - 1)))
    --end;
  const CTextSpan span{&text, start, end - start};

  if (isBoolean_) {
    if (span.equalsWord("false") || span.equalsWord("0")) {
      state = 0;
      return true;
    }
    if (span.equalsWord("true") || span.equalsWord("1")) {
      state = 1;
      return true;
    }
  }
  i32 index = findLowered(stateNames_, span);
  if (index < 0)
    index = findLowered(info.stateNames(), span);
  if (index < 0) {
    const CTextSpan shortSpan = span.prefix(kShortNameLength);
    index = findLowered(stateShortNames_, shortSpan);
    if (index < 0)
      index = findLowered(info.stateShortNames(), shortSpan);
  }
  if (index < 0)
    return false;
  state = firstState + index;
  return true;
}

bool CAudioParamConverterEnum::readState(const CAudioParamInfo& info, const CString& text, i32 firstState,
                                         i32& state) const noexcept {
  bool isInteger = false;
  state = text.parseInt(firstState, &isInteger);
  if (isInteger)
    return true;
  if (findStateName(info, text, firstState, state))
    return true;
  state = firstState;
  return false;
}

f64 CAudioParamConverterEnum::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                         bool* ok) const {
  const i32 firstState = roundToInt32(rangeMin(info, position));
  i32 state = firstState;
  const bool readable = readState(info, text, firstState, state);
  if (ok != nullptr)
    *ok = readable;
  return limitToRange(info, position, static_cast<f64>(state));
}

f64 CAudioParamConverterEnum::typedTextToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                              bool* ok) const {
  const i32 firstState = roundToInt32(rangeMin(info, position));
  i32 state = firstState;
  if (!findStateName(info, text, firstState, state))
    return textToReal(info, position, text, ok);
  if (ok != nullptr)
    *ok = true;
  return limitToRange(info, position, static_cast<f64>(state));
}

f64 CAudioParamConverterEnum::textToRealUnbounded(const CAudioParamInfo& info, i32, const CString& text,
                                                  bool* ok) const {
  i32 state = 0;
  const bool readable = readState(info, text, 0, state);
  if (ok != nullptr)
    *ok = readable;
  return static_cast<f64>(state);
}

CString CAudioParamConverterEnum::realToText(const CAudioParamInfo& info, i32 position,
                                             const CAudioParamData&, i32 mode, f64 value) const {
  const CStringList& infoNames = info.stateNames();
  const i64 number = roundToInt64(value);
  if (stateNames_.count() == 0 && infoNames.count() == 0)
    return CString::fromInt64(number);

  const CString reserve(mode == kTextModeCompact ? "Rsv" : "Reserve");
  const i64 first = roundToInt64(rangeMin(info, position));
  // Both are saturated 64-bit values; the difference is worked out without overflow.
  if (number < first)
    return reserve;
  const u64 index = static_cast<u64>(number) - static_cast<u64>(first);
  const CStringList* longNames = nullptr;
  const CStringList* shortNames = nullptr;
  if (index < static_cast<u64>(stateNames_.count())) {
    longNames = &stateNames_;
    shortNames = &stateShortNames_;
  } else if (index < static_cast<u64>(infoNames.count())) {
    longNames = &infoNames;
    shortNames = &info.stateShortNames();
  } else {
    return reserve;
  }
  const i32 i = static_cast<i32>(index);
  if (mode != kTextModeShort && mode != kTextModeCompact)
    return (*longNames)[i];
  // A record read from outside may list fewer short names than long ones.
  const CString shortName =
      i < shortNames->count() ? (*shortNames)[i] : (*longNames)[i].mid(0, kShortNameLength);
  return mode == kTextModeShort ? shortName : shortName.mid(0, kCompactNameLength);
}

} // namespace kel
