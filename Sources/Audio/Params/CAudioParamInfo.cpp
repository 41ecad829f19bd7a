/*
 * Fills a parameter's description from declaration texts or from a binary data set, and writes
 * that data set. Converter paths are resolved through the shared object tree, and the converters
 * then turn the minimum and maximum texts into numbers, so parseConverterNames has to run before
 * parseMinMaxValues for float parameters. save and load walk the same fields in the same order; a
 * field added to one needs its counterpart in the other. Loading resolves the converters again
 * from their saved paths, so the shared tree must already contain them.
 */
#include "Audio/Params/CAudioParamInfo.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/Tree/CObject.h"

#include <cmath>
#include <limits>

namespace kel {

namespace {

// load refuses any other number, so raising this makes existing data sets unreadable unless load
// learns to handle them.
constexpr u32 kInfoVersion = 1;
// Smallest stored form of a value position (empty path, minimum, maximum),
// of a state (two empty names) and of a switch entry (value, empty name).
constexpr u64 kMinPositionBytes = 4 + 8 + 8;
constexpr u64 kMinStateBytes = 4 + 4;
constexpr u64 kMinSwitchBytes = 8 + 4;

CError* writeFlag(COutputStream& out, bool flag) {
  KEL_TRY(out.writeLE<u32>(flag ? 1u : 0u));
  return nullptr;
}

CError* readFlag(CInputStream& in, bool& flag) {
  u32 value = 0;
  KEL_TRY(in.readLE(value));
  // Any non-zero word counts as true, though writeFlag stores only 0 or 1.
  flag = value != 0;
  return nullptr;
}

// Reads a count of entries of at least minBytes each and checks that the
// stream can hold them before any list grows by it.
CError* readCount(CInputStream& in, u64 minBytes, u32& count) {
  // The count is widened to 64 bits before multiplying, so a huge count cannot wrap round to a
  // small byte total.
  KEL_TRY(in.readLE(count));
  bool known = false;
  KEL_TRY(in.checkRemaining(static_cast<u64>(count) * minBytes, known));
  return nullptr;
}

} // namespace

//==== filling

CError* CAudioParamInfo::parseConverterNames() {
  // Appends to converters_, so a caller that fills the object again must clear the list first, as
  // load does. A missing tree root, an empty path, an unknown path and an object of another class
  // all end in the same error.
  CObject* root = CObject::getSharedTreeRoot();
  for (i32 i = 0; i < converterNames_.count(); ++i) {
    const CString& path = converterNames_[i];
    CObject* found = root != nullptr && !path.isEmpty() ? root->findObject(path) : nullptr;
    auto* converter = dynamic_cast<CAudioParamConverter*>(found);
    if (converter == nullptr)
      return KEL_ERROR(
          "@kelstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter "
          "'%1' not found.",
          path);
    converters_.add(converter);
  }
  // More converters than elements are accepted; only a shortage is an error.
  if (converters_.count() < elementSize_)
    return KEL_ERROR(
        "@kelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters defined "
        "%1 (should be %2).",
        CString::fromInt(converters_.count()), CString::fromInt(elementSize_));
  return nullptr;
}

CError* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText) {
  const i32 size = elementSize_ > 0 ? elementSize_ : 0;
  // Non-float types ignore both texts and get the range 0 to kItemRangeMax for each element, so no
  // converter is consulted.
  if (dataType_ != kAudioParamFloat) {
    minValues_.setCount(size);
    maxValues_.setCount(size);
    for (i32 i = 0; i < size; ++i) {
      minValues_[i] = 0.0;
      maxValues_[i] = kItemRangeMax;
    }
    return nullptr;
  }

  CStringList parts;
  minText.split(parts, ' ', true, true);
  if (parts.count() < size)
    return KEL_ERROR(
        "@kelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum values defined %1 "
        "(should be %2).",
        CString::fromInt(parts.count()), CString::fromInt(size));
  minValues_.setCount(size);
  for (i32 i = 0; i < size; ++i) {
    // Each text is read by its own element's converter. An element without one gets 0 here and
    // again for the maximum, and so fails the zero-difference check below.
    CAudioParamConverter* converter = getConverter(i);
    minValues_[i] = converter != nullptr ? converter->textToRealUnbounded(*this, i, parts[i], nullptr) : 0.0;
  }

  maxText.split(parts, ' ', true, true);
  if (parts.count() < size)
    return KEL_ERROR(
        "@kelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum values defined %1 "
        "(should be %2).",
        CString::fromInt(parts.count()), CString::fromInt(size));
  maxValues_.setCount(size);
  for (i32 i = 0; i < size; ++i) {
    CAudioParamConverter* converter = getConverter(i);
    maxValues_[i] = converter != nullptr ? converter->textToRealUnbounded(*this, i, parts[i], nullptr) : 0.0;
    // Only equal limits are refused; a maximum below the minimum passes.
    if (maxValues_[i] - minValues_[i] == 0.0)
      return KEL_ERROR(
          "@kelstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values difference "
          "detected in element %1.",
          CString::fromInt(i));
  }
  return nullptr;
}

//==== switches

bool CAudioParamInfo::findSwitchValue(const CString& text, f64& value) const {
  // Only entry 0 is compared, here and in findSwitchName, even when more switches are stored.
  // value stays untouched when nothing matches.
  if (switchValues_.count() == 0 || switchNames_.count() == 0)
    return false;
  const CString& name = switchNames_[0];
  if (text.length() != name.length() || !(text == name))
    return false;
  value = switchValues_[0];
  return true;
}

bool CAudioParamInfo::findSwitchName(f64 value, CString& text) const {
  if (switchValues_.count() == 0)
    return false;
  const f64 s = switchValues_[0];
  const f64 d = std::fabs(value - s);
  // Matches within 0.5 percent of the switch value or within 0.005, whichever is wider: a switch
  // at 100 accepts 99.6, one at 0 accepts 0.004. For a negative switch value only the absolute
  // limit can apply. The negated test also turns away NaN.
  if (!(d < 0.005 * s || d < 0.005))
    return false;
  text = switchNames_.count() > 0 ? switchNames_[0] : emptyString;
  return true;
}

//==== data set

CError* CAudioParamInfo::save(COutputStream& out) const {
  KEL_TRY(out.writeLE<u32>(kInfoVersion));
  KEL_TRY(writeFlag(out, isGlobal_));
  KEL_TRY(writeFlag(out, isStorable_));
  KEL_TRY(writeFlag(out, isPersistent_));
  KEL_TRY(out.writeString(visualName_));
  KEL_TRY(out.writeString(fullName_));
  KEL_TRY(out.writeString(registryName_));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(elementSize_)));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(dataType_)));
  KEL_TRY(writeFlag(out, isSingleGroup_));
  KEL_TRY(writeFlag(out, isSingleElement_));
  // Writes exactly elementSize_ positions, filling gaps with an empty path or 0, because load
  // takes the number of positions from the element size and no separate count is stored.
  for (i32 i = 0; i < elementSize_; ++i) {
    KEL_TRY(out.writeString(i < converterNames_.count() ? converterNames_[i] : emptyString));
    KEL_TRY(out.writeLE<f64>(i < minValues_.count() ? minValues_[i] : 0.0));
    KEL_TRY(out.writeLE<f64>(i < maxValues_.count() ? maxValues_[i] : 0.0));
  }
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(stateNames_.count())));
  for (i32 i = 0; i < stateNames_.count(); ++i) {
    KEL_TRY(out.writeString(stateNames_[i]));
    // Padded with an empty string so that names and short names stay in pairs for load.
    KEL_TRY(out.writeString(i < stateShortNames_.count() ? stateShortNames_[i] : emptyString));
  }
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(switchValues_.count())));
  for (i32 i = 0; i < switchValues_.count(); ++i) {
    KEL_TRY(out.writeLE<f64>(switchValues_[i]));
    KEL_TRY(out.writeString(i < switchNames_.count() ? switchNames_[i] : emptyString));
  }
  KEL_TRY(defaultValues_.save(out, -1));
  return nullptr;
}

// Overwrites the object field by field, so an error midway leaves a mix of new and old values;
// createAndLoad deletes the object in that case.
CError* CAudioParamInfo::load(CInputStream& in) {
  u32 version = 0;
  KEL_TRY(in.readLE(version));
  if (version != kInfoVersion)
    return KEL_ERROR("@kelstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.",
                     CString::fromInt64(version));

  KEL_TRY(readFlag(in, isGlobal_));
  KEL_TRY(readFlag(in, isStorable_));
  KEL_TRY(readFlag(in, isPersistent_));
  KEL_TRY(in.readString(visualName_));
  KEL_TRY(in.readString(fullName_));
  KEL_TRY(in.readString(registryName_));
  u32 elementSize = 0;
  u32 dataType = 0;
  KEL_TRY(in.readLE(elementSize));
  KEL_TRY(in.readLE(dataType));
  // The layout sizes every array below and the default storage: one that no
  // declaration can have is refused before anything is sized by it.
  const CAudioParamLayout layout{static_cast<i32>(elementSize), static_cast<i32>(dataType), false, false};
  // The limit is tested on the unsigned size, since a value such as 0x80000000 would turn negative
  // in the cast above.
  if (elementSize > static_cast<u32>(std::numeric_limits<i32>::max()) || dataType > 2u ||
      !CAudioParamStorage::isValidLayout(layout))
    return KEL_ERROR(
        "@kelstr_CAudioParamInfo_load_FormatError Invalid parameter layout (esize=%1, dtype=%2).",
        CString::fromInt64(elementSize), CString::fromInt64(dataType));
  elementSize_ = layout.elementSize;
  dataType_ = layout.dataType;
  KEL_TRY(readFlag(in, isSingleGroup_));
  KEL_TRY(readFlag(in, isSingleElement_));

  converterNames_.clear();
  minValues_.clear();
  maxValues_.clear();
  bool known = false;
  // Three elements, for example, need at least 60 bytes left in the stream.
  KEL_TRY(in.checkRemaining(static_cast<u64>(elementSize) * kMinPositionBytes, known));
  for (i32 i = 0; i < elementSize_; ++i) {
    KEL_TRY(in.readString(*converterNames_.addNew()));
    f64 value = 0.0;
    KEL_TRY(in.readLE(value));
    minValues_.add(value);
    KEL_TRY(in.readLE(value));
    maxValues_.add(value);
  }

  converters_.clear();
  // An empty path or one missing from the shared tree ends the load here, before states, switches
  // and defaults are read.
  KEL_TRY(parseConverterNames());

  stateNames_.clear();
  stateShortNames_.clear();
  u32 states = 0;
  KEL_TRY(readCount(in, kMinStateBytes, states));
  for (u32 i = 0; i < states; ++i) {
    // Both lists grow together, so index i names the same state in each.
    KEL_TRY(in.readString(*stateNames_.addNew()));
    KEL_TRY(in.readString(*stateShortNames_.addNew()));
  }

  switchValues_.clear();
  switchNames_.clear();
  u32 switches = 0;
  KEL_TRY(readCount(in, kMinSwitchBytes, switches));
  for (u32 i = 0; i < switches; ++i) {
    f64 value = 0.0;
    KEL_TRY(in.readLE(value));
    switchValues_.add(value);
    KEL_TRY(in.readString(*switchNames_.addNew()));
  }

  // Comes last because the default storage takes its layout from the element size, data type and
  // single flags read above.
  defaultValues_.setLayout(getLayout());
  KEL_TRY(defaultValues_.load(in));
  defaultValues_.captureDefaults();
  return nullptr;
}

// Loads into the object already in holder, or into a new one when it is null.
CError* CAudioParamInfo::createAndLoad(CAudioParamInfo** holder, CInputStream& in) {
  if (*holder == nullptr)
    *holder = new CAudioParamInfo();
  if (CError* error = (*holder)->load(in)) {
    // A failed load deletes the object even if the caller supplied it, and clears holder; any
    // other pointer to it is then dangling.
    delete *holder;
    *holder = nullptr;
    return KEL_TRACE(error);
  }
  return nullptr;
}

} // namespace kel
