#pragma once
// CAudioParamDef ("audio:param"): the declaration of one parameter, written
// once in the shared declarations document and shared by every instance. It
// holds the parameter's information record (CAudioParamInfo) and fills it
// from its attributes in init; parameters find the declaration by path in the
// shared tree and bind to the record, and the processing graph finds it the
// same way.
//
// Attributes read by init (absent: 0, false or empty):
//   element-size        values per element, 1 or more (required)
//   data-type           exactly "string" or "raw"; anything else is float
//   is-single-group, is-single-element
//   is-persistent       persistent parameters are never storable
//   is-storable         read only when not persistent
//   is-global           read only when neither; persistent or storable ones are global
//   is-undoable         a parameter neither stored nor persistent whose changes
//                       undo records still carry (a count the editor's gestures
//                       change together with storable parameters)
//   visual-name, param-registry
//   converter, converter2, converter3 ...   one converter path per value position
//   min-values, max-values   blank-separated, read through the converters
//   state-names         "Fast;Normal;Slow", "Lo-shelf|Lo-shlf;..." (long|short),
//                       or "@list" / "@/list": the names of the presets of a
//                       stored preset list ('alst') of the local / global store
//   switch-values       ","-separated numbers, all or nothing
//   switch-names        ","-separated, read only when there are switch values
//   def-values          groups ";", elements ",", values of an element " "
//
// Call sequence: made by the document loader in the shared tree, after the
// converters it names; init fills the record (a failure fails the tree's
// build and names the declaration); afterwards nothing changes it.
//
// Ownership: the declaration owns its record and lives as long as the shared
// tree; parameters bound to the record must not outlive it.
// Threads: built on the loading thread; the record is read-only afterwards,
// so any thread (the audio thread included) reads it without a lock.

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"

namespace kel {

class CAudioParamDef : public CObject {
public:
  // Characters kept of a short state name.
  static constexpr i32 kShortNameLength = 7;

  CAudioParamDef() = default;

  //==== the record (complete after a successful init)
  const CAudioParamInfo& getInfo() const noexcept { return info_; }

  //==== state names
  // Fills the state names and short names of info from a "state-names" text
  // (see the class comment); an empty text changes nothing. A stored list
  // that is missing or empty fails, naming declaration (may be null); a
  // damaged one gives its read error.
  [[nodiscard]] static CError* parseStateNames(CAudioParamInfo& info, const CObject* declaration,
                                               const CString& text);

  //==== overrides
  ~CAudioParamDef() override = default;
  // CObject::init, then the record from the attributes, in the order the
  // class comment lists them; the first failure ends it with a trace line
  // naming this declaration, and the record keeps what was filled.
  [[nodiscard]] CError* init() override;

private:
  // Converter paths of every value position: "converter", then "converter2"
  // ... up to the element size.
  void readConverterNames();
  // Switch values and names; a list with a part that is no number gives none.
  void readSwitches();

  CAudioParamInfo info_;
};

} // namespace kel
