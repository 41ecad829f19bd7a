/*
 * Fills the CAudioParamInfo record of one parameter from the attributes of its declaration. init
 * works in dependency order: element size and data type come first, then the flags and names, the
 * converters, the ranges, the state names and switches, and last the default values, which are
 * parsed with the record filled so far. State names come from the attribute text itself or, after
 * an '@', from the first bank of a stored preset list. Errors are handed back with the name of the
 * declaration as their context.
 */
#include "Audio/Params/CAudioParamDef.h"

#include "Audio/Params/CAudioPreset.h"

#include "Core/System/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"


namespace kel {

namespace {

const CString& contextOf(const CObject* declaration) {
  return declaration != nullptr ? declaration->getFullName() : emptyString;
}

// A preset's name without its registry id: the part after the first ':'.
CString withoutId(const CString& name) {
  // "12:Hall:Big" gives "Hall:Big", and a name without a colon comes back whole.
  const i32 colon = name.find(CString(":"));
  return colon >= 0 ? name.mid(colon + 1) : name;
}

// The names of a stored preset list: "@name" in the local store, "@/name" in
// the global one.
CError* parseStoredStateNames(CAudioParamInfo& info, const CObject* declaration, const CString& text) {
  // The caller has already seen the '@' at position 0; the length test keeps a lone "@" from being
  // read at position 1. "@/Modes" looks up "Modes" in the global store, "@Modes" looks up "Modes"
  // in the local one.
  const bool global = text.length() >= 2 && text.charAt(1) == '/';
  const CString itemName = text.mid(global ? 2 : 1);
  CAppData& store = global ? CAppData::getGlobal() : CAppData::getLocal();
  CByteBuffer data;
  store.getData(itemName, data, kAppDataTagPresetList, false);
  if (data.isEmpty())
    return KEL_ERROR_CTX(
        contextOf(declaration),
        "@kelstr_CAudioParamInfo_parseStateNames_NoData No state names data available in '%1'.", text);

  CMemoryReader in(data.data(), static_cast<i32>(data.size()));
  u32 banks = 0;
  if (CError* error = in.readLE(banks))
    return KEL_TRACE_CTX(error, contextOf(declaration));
  // A list with no banks is valid and simply adds no names, unlike a missing or empty item, which
  // is an error.
  if (banks == 0)
    return nullptr;
  // Only the first bank's preset names are used; the bank reader checks its
  // counts against the bytes of the item.
  CAudioPresetBank bank;
  if (CError* error = bank.read(in))
    return KEL_TRACE_CTX(error, contextOf(declaration));

  CStringList parts;
  // Each preset adds one entry to both lists, so an index means the same state in either. Within a
  // preset name the long and short forms are parted by ';', not by '|' as in an attribute text:
  // "4:Lo-shelf;Lo-shlf" gives "Lo-shelf" and "Lo-shlf".
  for (i32 i = 0; i < bank.getPresetCount(); ++i) {
    const CString name = withoutId(bank.getPreset(i)->getName());
    name.split(parts, ';', true, true);
    if (parts.count() == 0) {
      info.stateNames().addNew();
      info.stateShortNames().addNew();
    } else if (parts.count() == 1) {
      const CString longName = name.trim();
      info.stateNames().add(longName);
      // Without a short form of its own, the name is cut to seven characters: "Resonance" becomes
      // "Resonan".
      info.stateShortNames().add(longName.mid(0, CAudioParamDef::kShortNameLength));
    } else {
      info.stateNames().add(parts[0].trim());
      info.stateShortNames().add(parts[1].trim().mid(0, CAudioParamDef::kShortNameLength));
    }
  }
  return nullptr;
}

} // namespace

//==== state names

CError* CAudioParamDef::parseStateNames(CAudioParamInfo& info, const CObject* declaration,
                                        const CString& text) {
  if (text.isEmpty())
    return nullptr;
  if (text.charAt(0) == '@')
    return parseStoredStateNames(info, declaration, text);

  CStringList& names = info.stateNames();
  CStringList& shortNames = info.stateShortNames();
  // The split entries are rewritten in place while one short name is added for each, which keeps
  // both lists equally long. "Lo-shelf|Lo-shlf;Resonance" ends as "Lo-shelf", "Resonance" with the
  // short names "Lo-shlf", "Resonan".
  text.split(names, ';', true, true);
  shortNames.clear();
  CStringList parts;
  for (i32 i = 0; i < names.count(); ++i) {
    names[i].split(parts, '|', true, true);
    if (parts.count() == 0) {
      // An entry made only of '|' stays as written and has no short name.
      shortNames.addNew();
    } else if (parts.count() == 1) {
      names[i] = parts[0].trim();
      shortNames.add(names[i].mid(0, kShortNameLength));
    } else {
      names[i] = parts[0].trim();
      shortNames.add(parts[1].trim().mid(0, kShortNameLength));
    }
  }
  return nullptr;
}

//==== initialisation

void CAudioParamDef::readConverterNames() {
  // The first position has no number in its attribute name; position k reads "converter" plus k.
  // With element size 3 and no converter2, the list ends as the first path and one empty entry,
  // and converter3 is not looked at.
  CStringList& names = info_.converterNames();
  names.add(getAttrString("converter"));
  // Resolution fails at the first empty path, so the positions after it are
  // not read: an element size no document could fill never sizes a list.
  for (i32 k = 2; k <= info_.getElementSize() && !names[names.count() - 1].isEmpty(); ++k) {
    CString attribute("converter");
    attribute.append(CString::fromInt(k));
    names.add(getAttrString(attribute));
  }
}

void CAudioParamDef::readSwitches() {
  const CString& text = getAttrString("switch-values");
  if (text.isEmpty())
    return;
  CStringList parts;
  text.split(parts, ',', true, true);
  CSmallArray<f64>& values = info_.switchValues();
  for (i32 i = 0; i < parts.count(); ++i) {
    bool ok = false;
    const f64 value = parseDoubleText(parts[i], &ok);
    if (!ok) {
      // One bad part drops the values already collected, so "0,1,x" leaves no switch at all and
      // the names are not read either.
      values.clear();
      return;
    }
    values.add(value);
  }
  if (values.count() == 0)
    return;
  CStringList& names = info_.switchNames();
  getAttrString("switch-names").split(names, ',', true, true);
  // Pads with empty names so that each value index has a name: values "0,1,2" with names "Off,On"
  // give an empty third name. Surplus names are kept.
  while (names.count() < values.count())
    names.addNew();
}

CError* CAudioParamDef::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  const i32 elementSize = getAttrInt("element-size");
  info_.setElementSize(elementSize);
  // Checked before anything else is read, because the converter paths and the values of an element
  // are counted by it.
  if (elementSize < 1)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                         getAttrString("element-size"));

  // Exact words only: "String" or "RAW" declare float data.
  const CString& dataType = getAttrString("data-type");
  if (CString::equals(dataType, CString("string")))
    info_.setDataType(kAudioParamString);
  else if (CString::equals(dataType, CString("raw")))
    info_.setDataType(kAudioParamRaw);
  else
    info_.setDataType(kAudioParamFloat);
  // Text and raw elements hold exactly one value, the item id. CAudioParam::loadDefault and
  // applyLoadedGroup rely on this when they use an element index directly as a value index.
  if (info_.getDataType() != kAudioParamFloat && elementSize >= 2)
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data "
        "specified.",
        CString::fromInt(elementSize));

  info_.setSingleGroup(getAttrBool("is-single-group"));
  info_.setSingleElement(getAttrBool("is-single-element"));
  // The flags depend on each other, so the order matters: persistent switches storable off, and
  // either of them forces global. With is-persistent and is-storable both set, the record is
  // persistent and global but not storable.
  const bool persistent = getAttrBool("is-persistent");
  const bool storable = !persistent && getAttrBool("is-storable");
  info_.setPersistent(persistent);
  info_.setStorable(storable);
  info_.setGlobal(persistent || storable || getAttrBool("is-global"));
  info_.setUndoable(getAttrBool("is-undoable"));

  info_.setVisualName(getAttrString("visual-name"));
  info_.setFullName(getFullName());
  info_.setRegistryName(getAttrString("param-registry"));

  readConverterNames();
  if (CError* error = info_.parseConverterNames())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = info_.parseMinMaxValues(getAttrString("min-values"), getAttrString("max-values")))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = parseStateNames(info_, this, getAttrString("state-names")))
    return KEL_TRACE_CTX(error, getFullName());
  readSwitches();

  if (CError* error = info_.defaultValues().parseDefValues(getAttrString("def-values"), info_))
    return KEL_TRACE_CTX(error, getFullName());
  // At least one group is required: CAudioParam::loadDefault reads group 0 of these defaults
  // without asking for the group count first.
  if (info_.defaultValues().getGroupCount() == 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamDef_init_NoDefValues No default values specified.");
  return nullptr;
}

} // namespace kel
