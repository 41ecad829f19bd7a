/*
 * Keeps a set of spectrum curves in step with the UI parameters: the main and extra live curves,
 * imported ones and static ones. Each curve is described by a slot, and a parameter change first
 * edits slots and then calls updateSlotSpectra, which releases, updates or creates the spectrum
 * children to match. Import, colour and underlay changes meet in the import colour branch of
 * updateParamState, while static changes go through updateStaticSlots. Both paths also refresh a
 * list of labels elsewhere in the object tree. Freezing, capturing, resetting and loading
 * reference curves act on the spectra or write to the static parameters.
 */
#include "UI/Meters/CSpectrumContainer.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioVizData.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CSpectrum.h"
#include "UI/Meters/CSpectrumData.h"
#include "UI/Meters/CSpectrumStatic.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Support/HalfAwayRounding.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kel {

namespace {

// A decimal number, or 0.0 when the text is none.
f64 parseDecimal(const CString& text) {
  const std::string s = text.toStdString();
  char* end = nullptr;
  const f64 v = std::strtod(s.c_str(), &end);
  // strtod leaves end at the start when it finds no number. The finite check also turns "inf",
  // "nan" and overflowing text into 0.
  if (end == s.c_str() || !std::isfinite(v))
    return 0.0;
  // Blanks may follow the number but nothing else may: "3.5 " gives 3.5 and "3.5 dB" gives 0.
  while (*end == ' ' || *end == '\t')
    ++end;
  return *end == '\0' ? v : 0.0;
}

} // namespace

CSpectrumContainer::~CSpectrumContainer() {
  // The arrays hold owning raw pointers, so shrinking them to 0 is what deletes the slots.
  resizeSlots(imports_, 0);
  resizeSlots(statics_, 0);
}

void CSpectrumContainer::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addNamedMemberEvent<&CSpectrumContainer::onFreeze>(info, "freeze");
  addNamedMemberEvent<&CSpectrumContainer::onSpecimportListReady>(info, "specimport-list-ready");
  addNamedMemberEvent<&CSpectrumContainer::onSpecstaticListReady>(info, "specstatic-list-ready");
  addNamedMemberEvent<&CSpectrumContainer::onUpdateSlotNames>(info, "update-slot-names");
}

// Deletes the surplus before the array shrinks, since the pointers are lost afterwards, and fills
// new places with fresh slots. Growing from 2 to 5 keeps slots 0 and 1 with their state and adds 2
// to 4.
void CSpectrumContainer::resizeSlots(CSmallArray<CSlot*, 8 * sizeof(void*)>& slots, i32 count) {
  const i32 old = slots.count();
  for (i32 i = count; i < old; ++i)
    delete slots[i];
  slots.setCount(count);
  for (i32 i = old; i < count; ++i)
    slots[i] = new CSlot;
}

// Binds the target to the path in the attribute. If a path is given but its object cannot be found
// yet, the named event is raised once that object reports "view-ready"; an empty path means there
// is no list and nothing is awaited.
CError* CSpectrumContainer::listenWhenReady(CTarget<CObject*>& list, const char* attr, const char* event) {
  list.bind(this, CString(), CString(), nullptr, CString(attr));
  const CString path = getAttrString(attr);
  if (path.length() > 0 && list.resolve() == nullptr)
    listenObject(makeFullPath(path), CString("view-ready"), CString(event));
  return nullptr;
}

CError* CSpectrumContainer::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  colorSwatch_.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
  colorSwatch_.setRequired(true);
  importSlotCount_ = getAttrInt("import-slot-count");
  if (importSlotCount_ >= 0)
    resizeSlots(imports_, importSlotCount_);
  useUnderlay_ = getAttrBool("use-underlay");
  // A change of export names arrives as "update-slot-names", the member event registered in
  // registerClassInfo, so the two strings must stay equal.
  exchange_.listen(CString("export-slot-names-changed"), CString("update-slot-names"));
  exchange_.bind(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
  exchange_.setRequired(true);
  main_.enabled = true;
  // A non-empty name gives each live or imported slot a second curve beside its primary one.
  main_.secondaryName = getAttrString("viz-name-extra");
  const CString extraSelector = getAttrString("group-selector-extra");
  // The extra slot stays disabled without a selector, and updateSlotSpectra then creates nothing
  // for it.
  if (extraSelector.length() > 0) {
    extra_.groupSelector = extraSelector;
    extra_.enabled = true;
    extra_.secondaryName = main_.secondaryName;
  }
  const i32 statics = getAttrInt("static-spectrum-count-max");
  resizeSlots(statics_, statics > 0 ? statics : 0);
  // Must be set before the first updateSlotSpectra call, which reads it when creating the spectrum
  // and does not change an existing one.
  for (CSlot* s : statics_)
    s->isStatic = true;
  if (CError* error = listenWhenReady(importList_, "export-specimport-list", "specimport-list-ready"))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = listenWhenReady(staticList_, "export-specstatic-list", "specstatic-list-ready"))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSpectrumContainer::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = createSpectra())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Called with one parameter at a time and files it by name. The order of the names has to match
// the index constants used with params_, and the five static ones must stay adjacent because
// updateStaticSlots loops over them as a range.
void CSpectrumContainer::setSingleUIParam(CUIParam* uiParam) {
  static const char* const kNames[kParamCount] = {
      "ui-param-import-slots", "ui-param-import-color", "ui-param-spec-underlay-group", "ui-param-static-color",
      "ui-param-static-data",  "ui-param-static-enable", "ui-param-static-name",       "ui-param-static-shift"};
  const CString name = uiParam->getName();
  for (i32 i = 0; i < kParamCount; ++i)
    if (name == CString(kNames[i]))
      params_[i] = uiParam;
}

//==== spectra

CError* CSpectrumContainer::createSpectra() {
  // Static slots are left out here; updateStaticSlots handles them because they also need their
  // data loaded.
  if (CError* error = updateSlotSpectra(extra_))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = updateSlotSpectra(main_))
    return KEL_TRACE_CTX(error, getFullName());
  for (i32 i = 0; i < imports_.count(); ++i)
    if (CError* error = updateSlotSpectra(*imports_[i]))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Brings the children of one slot in line with it. A disabled slot loses its spectra, a changed
// export slot forces new ones, and otherwise existing spectra only get their attributes updated
// and so keep what they have collected.
CError* CSpectrumContainer::updateSlotSpectra(CSlot& slot) {
  // The export slot is handed over only at creation, so moving from slot 2 to 5 needs a new
  // spectrum while a new colour does not.
  if (!slot.enabled || slot.appliedExportSlot != slot.exportSlot) {
    for (CSpectrum** s : {&slot.primary, &slot.secondary}) {
      if (*s != nullptr)
        (*s)->requestReleaseBridged();
      *s = nullptr;
    }
    if (!slot.enabled)
      return nullptr;
  }
  if (slot.primary != nullptr) {
    for (CSpectrum* s : {slot.primary, slot.secondary}) {
      if (s == nullptr)
        continue;
      // The first failing attribute skips the rest, so the error reported is the one that occurred
      // first.
      CError* error = s->setAttrInt(CString("is-hidden"), slot.visible ? 0 : 1);
      if (error == nullptr)
        error = s->setAttrInt(CString("color-index"), slot.colorIndex);
      if (error == nullptr)
        error = s->setAttrInt(CString("is-filled"), slot.filled ? 1 : 0);
      if (error == nullptr)
        error = s->setAttrInt(CString("is-imported"), slot.imported ? 1 : 0);
      if (error == nullptr)
        error = s->setAttrDouble(CString("gain-shift"), slot.gainShift);
      if (error != nullptr)
        return KEL_TRACE_CTX(error, getFullName());
    }
    return nullptr;
  }
  if (CError* error = createSpectrum(slot.primary, slot, CString(), slot.isStatic))
    return KEL_TRACE_CTX(error, getFullName());
  if (slot.secondaryName.length() > 0 && !slot.isStatic)
    if (CError* error = createSpectrum(slot.secondary, slot, slot.secondaryName, false))
      return KEL_TRACE_CTX(error, getFullName());
  // Recorded only after creation has succeeded, as the next call compares against it to decide
  // whether the spectra still fit.
  slot.appliedExportSlot = slot.exportSlot;
  return nullptr;
}

// Hands the slot's state over as creation attributes. Visibility, colour, fill, import flag and
// gain shift are repeated in updateSlotSpectra for existing spectra, so a change to one of them
// belongs in both places; the remaining attributes are fixed for the life of the child.
CError* CSpectrumContainer::createSpectrum(CSpectrum*& out, const CSlot& slot, const CString& vizName,
                                           bool isStatic) {
  CAttrMap attrs;
  attrs.findOrInsert(CString("is-hidden"))->value.setInt(slot.visible ? 0 : 1);
  attrs.findOrInsert(CString("color-index"))->value.setInt(slot.colorIndex);
  attrs.findOrInsert(CString("is-filled"))->value.setInt(slot.filled ? 1 : 0);
  attrs.findOrInsert(CString("is-imported"))->value.setInt(slot.imported ? 1 : 0);
  attrs.findOrInsert(CString("export-slot"))->value.setInt(slot.exportSlot);
  attrs.findOrInsert(CString("export-group"))->value.setInt(-1);
  attrs.findOrInsert(CString("gain-shift"))->value.setDouble(slot.gainShift);
  attrs.findOrInsert(CString("z-index"))->value.setText(CString(slot.exportSlot < 0 ? "100 ^" : "1 ^"));
  if (slot.groupSelector.length() > 0)
    attrs.findOrInsert(CString("group-selector"))->value.setText(slot.groupSelector);
  if (vizName.length() > 0) {
    attrs.findOrInsert(CString("is-secondary"))->value.setInt(1);
    attrs.findOrInsert(CString("viz-name"))->value.setText(vizName);
  }
  if (isStatic) {
    attrs.findOrInsert(CString("is-static"))->value.setInt(1);
    attrs.findOrInsert(CString("viz-name"))->value.setText(CString());
  }
  out = nullptr;
  if (CError* error = createChild<CSpectrum>(out, getAttrString("spectrum-tag"), CString("spectrum"), true, &attrs,
                                             nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== parameters

CError* CSpectrumContainer::updateParamState(CUIParam* param) {
  // Besides skipping parameters that were never bound, this keeps a null from matching an empty
  // params_ entry in the comparisons below.
  if (param == nullptr)
    return nullptr;
  if (param == params_[kImportSlots]) {
    const i32 elements = param->getElementCount();
    // Covers whichever is larger: with 4 slots and 6 elements the loop adds two slots, and with
    // more slots than elements the surplus is still visited.
    const i32 n = imports_.count() > elements ? imports_.count() : elements;
    for (CSlot* s : imports_) {
      s->enabled = false;
      s->secondaryName = main_.secondaryName;
    }
    CVizExchange* exchange = exchange_.resolve();
    for (i32 i = 0; i < n; ++i) {
      // The value counts from 1 and 0 means off, so 3 selects export slot 2 and 0 leaves -1 with
      // the slot disabled.
      const i32 v = roundHalfAwayClamped(param->getPlainValue(i)[0]);
      if (i >= imports_.count())
        resizeSlots(imports_, i + 1);
      CSlot& s = *imports_[i];
      s.exportSlot = v - 1;
      s.enabled = v > 0;
      s.imported = true;
      if (exchange != nullptr && v > 0) {
        i32 option1 = -1;
        i32 option2 = -1;
        (void)exchange->getExportSlotName(static_cast<u32>(v - 1), option1, option2);
        // A negative option was not supplied, in which case the slot keeps its present colour or
        // fill.
        if (option1 >= 0)
          s.colorIndex = option1;
        if (option2 >= 0)
          s.filled = option2 != 0;
      }
    }
    // The slots have only been edited so far. The colour branch rebuilds labels and spectra, so
    // the edits reach the screen through this call.
    if (CError* error = updateParamState(params_[kImportColor]))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  // The group decides which colour the extra curve takes, and that is worked out in the colour
  // branch.
  if (param == params_[kUnderlayGroup]) {
    if (CError* error = updateParamState(params_[kImportColor]))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  // One static parameter changing reruns all static slots, since each slot combines values from
  // all five.
  if (param == params_[kStaticColor] || param == params_[kStaticData] || param == params_[kStaticEnable] ||
      param == params_[kStaticName] || param == params_[kStaticShift]) {
    if (CError* error = updateStaticSlots())
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if (param != params_[kImportColor])
    return nullptr;
  main_.colorIndex = roundHalfAwayClamped(param->getPlainValue(0)[0]);
  if (!useUnderlay_) {
    extra_.colorIndex = roundHalfAwayClamped(param->getPlainValue(1)[0]);
  } else {
    CUIParam* underlay = params_[kUnderlayGroup];
    if (underlay == nullptr)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CSpectrumContainer_updateParamState_NoUnderlayGroup Unable to "
                                          "find underlay group UI parameter.");
    // The group counts from 1: group 3 reads value index 2 of element 0, and anything below 1
    // gives colour 0.
    const i32 g = roundHalfAwayClamped(underlay->getPlainValue(0)[0]);
    extra_.colorIndex = g < 1 ? 0 : roundHalfAwayClamped(param->getPlainValue(0, g - 1)[0]);
  }
  if (CError* error = updateImportLabels())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = createSpectra())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Rebuilds the import labels from scratch: the old ones are hidden and given up, then one is
// created for each enabled and visible import. Does nothing until the list and both import
// parameters are there.
CError* CSpectrumContainer::updateImportLabels() {
  CObject* list = importList_.resolve();
  if (list == nullptr || params_[kImportSlots] == nullptr || params_[kImportColor] == nullptr)
    return nullptr;
  for (i32 i = 0; i < list->getChildCount(); ++i) {
    CObject* child = list->getChild(i);
    if (CError* error = child->setAttrInt(CString("is-hidden"), 1))
      return KEL_TRACE_CTX(error, getFullName());
    // The loop goes by index and reads the count each time, so it relies on this request not
    // taking the child out of the list at once.
    child->requestReleaseBridged();
  }
  CVizExchange* exchange = exchange_.resolve();
  CColorSwatch* swatch = colorSwatch_.resolve();
  for (CSlot* s : imports_) {
    if (!s->enabled || !s->visible)
      continue;
    i32 option1 = -1;
    i32 option2 = -1;
    // The cast is sound because an enabled import has an export slot of at least 0.
    const CString name =
        exchange != nullptr ? exchange->getExportSlotName(static_cast<u32>(s->exportSlot), option1, option2)
                            : CString();
    const CString colour = swatch != nullptr ? swatch->getColorName(option1) : CString();
    CAttrMap attrs;
    attrs.findOrInsert(CString("title"))->value.setText(name);
    attrs.findOrInsert(CString("color"))->value.setText(colour);
    // Only an explicit 0 gives an unfilled label; an option left at -1 counts as filled.
    attrs.findOrInsert(CString("is-filled"))->value.setInt(option2 != 0 ? 1 : 0);
    CObject* label = nullptr;
    if (CError* error =
            list->createChild<CObject>(label, getAttrString("export-label-tag"), CString("label"), true, &attrs,
                                       nullptr))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

// Rereads every static slot from the parameters, loads its data and then fits the label list to
// the curves shown. It waits until all five static parameters are bound, because each slot needs
// them together.
CError* CSpectrumContainer::updateStaticSlots() {
  for (i32 p = kStaticColor; p <= kStaticShift; ++p)
    if (params_[p] == nullptr)
      return nullptr;
  CObject* list = staticList_.resolve();
  CColorSwatch* swatch = colorSwatch_.resolve();
  struct CLabel {
    CString title;
    CString colour;
  };
  CSmallArray<CLabel*, 8 * sizeof(void*)> labels;
  // The labels are plain owning pointers, so each way out after the first one is added has to run
  // this.
  const auto clearLabels = [&labels] {
    for (CLabel* l : labels)
      delete l;
  };
  for (i32 i = 0; i < statics_.count(); ++i) {
    CSlot& slot = *statics_[i];
    // A static slot stays enabled even when switched off. The switch only hides its spectrum, so
    // the child and its data remain and need not be created again.
    slot.enabled = true;
    slot.visible = params_[kStaticEnable]->getPlainValue(i)[0] >= 0.5;
    slot.colorIndex = roundHalfAwayClamped(params_[kStaticColor]->getPlainValue(i)[0]);
    CString shift;
    params_[kStaticShift]->getValueText(i, shift);
    // The shift is taken from the parameter's displayed text; text that is not a plain number
    // means no shift.
    slot.gainShift = parseDecimal(shift);
    CError* error = updateSlotSpectra(slot);
    // Has to follow updateSlotSpectra, which may only just have created the spectrum that receives
    // the data.
    if (error == nullptr && slot.primary != nullptr)
      error = CSpectrum::loadStaticData(slot.primary, params_[kStaticData], i);
    if (error != nullptr) {
      clearLabels();
      return KEL_TRACE_CTX(error, getFullName());
    }
    if (list == nullptr || slot.primary == nullptr || !slot.visible)
      continue;
    const CSpectrum::CCurve* curve = slot.primary->getCurve(0);
    // A label is given only when curve 0 has exactly one enable flag and that flag is set.
    if (curve == nullptr || curve->enabled.count() != 1 || curve->enabled[0] == 0)
      continue;
    auto* label = new CLabel;
    params_[kStaticName]->getValueText(i, label->title);
    // Read back from the spectrum after its data was loaded, so the label shows the colour index
    // the spectrum holds now.
    if (swatch != nullptr)
      label->colour = swatch->getColorName(slot.primary->getAttrInt("color-index"));
    labels.add(label);
  }
  CError* error = nullptr;
  if (list != nullptr) {
    // Labels are reused instead of rebuilt. With 3 children and 1 label two are released from the
    // front, and the survivor is given the new text below. The loop ends only because releasing
    // takes the child out of the list immediately.
    while (error == nullptr && list->getChildCount() > labels.count())
      list->getChild(0)->releaseObject();
    while (error == nullptr && list->getChildCount() < labels.count()) {
      CObject* label = nullptr;
      error = list->createChild<CObject>(label, getAttrString("export-label-tag"), CString("label"), true, nullptr,
                                         nullptr);
    }
    // By now both counts agree, so label i goes to child i.
    for (i32 i = 0; error == nullptr && i < labels.count(); ++i) {
      CObject* child = list->getChild(i);
      error = child->setAttrText(CString("title"), labels[i]->title);
      if (error == nullptr)
        error = child->setAttrText(CString("color"), labels[i]->colour);
    }
  }
  clearLabels();
  return error != nullptr ? KEL_TRACE_CTX(error, getFullName()) : nullptr;
}

//==== events and commands

CError* CSpectrumContainer::onFreeze(CAttrMap* data) {
  // Passes the event with its data to both spectra of a slot and stops at the first error. Static
  // slots are not asked, as only the live and imported ones follow below.
  const auto freeze = [&](CSlot& slot) -> CError* {
    for (CSpectrum* s : {slot.primary, slot.secondary})
      if (s != nullptr)
        KEL_TRY(s->runEvent(CString("freeze"), data));
    return nullptr;
  };
  CError* error = freeze(main_);
  if (error == nullptr)
    error = freeze(extra_);
  for (i32 i = 0; error == nullptr && i < imports_.count(); ++i)
    error = freeze(*imports_[i]);
  return error != nullptr ? KEL_TRACE_CTX(error, getFullName()) : nullptr;
}

// Copies a main curve into static element i, where source 0 means the primary spectrum and any
// other value the secondary. A missing spectrum or data parameter counts as success with nothing
// stored.
CError* CSpectrumContainer::captureToStatic(i32 i, i32 source) {
  CSpectrum* spectrum = source == 0 ? main_.primary : main_.secondary;
  if (spectrum == nullptr || params_[kStaticData] == nullptr)
    return nullptr;
  if (CError* error = CSpectrum::storeCombinedData(spectrum, params_[kStaticData], i))
    return KEL_TRACE_CTX(error, getFullName());
  // Switched on after the data is stored, so the slot is not shown with its old contents first.
  // The 1.0 lies above the 0.5 threshold in updateStaticSlots.
  if (params_[kStaticEnable] != nullptr)
    params_[kStaticEnable]->setPlainValue(i, -1, CUIParamValue(1.0));
  return nullptr;
}

// Clears only the main and extra curves; imported and static ones keep their data.
void CSpectrumContainer::resetLiveSpectra() {
  for (CSlot* slot : {&main_, &extra_}) {
    if (!slot->enabled)
      continue;
    for (CSpectrum* s : {slot->primary, slot->secondary})
      if (s != nullptr)
        s->resetData();
  }
}

// Writes a computed reference curve into static element i the same way a capture does. An unknown
// kind changes nothing and is not an error.
CError* CSpectrumContainer::loadReferenceCurve(i32 i, i32 kind) {
  if (params_[kStaticData] == nullptr || kind < 0 || kind >= CSpectrumStatic::kReferenceKinds)
    return nullptr;
  auto* record = new CAudioVizDataSpectrum();
  const bool made = CSpectrumStatic::makeReferenceCurve(kind, *record);
  CSpectrumData data;
  if (made)
    data.fromVizData(*record, CString("1"), CString("C"), false);
  // Released before the result is tested so that both outcomes give the record up; from here on
  // only data is used.
  record->release();
  if (!made)
    return nullptr;
  CByteBuffer bytes;
  if (CError* error = data.saveToBuffer(bytes))
    return KEL_TRACE_CTX(error, getFullName());
  // The curve reaches the screen through the parameter, not directly, so updateStaticSlots loads
  // it like any other static data.
  params_[kStaticData]->setData(i, 0, bytes);
  if (params_[kStaticEnable] != nullptr)
    params_[kStaticEnable]->setPlainValue(i, -1, CUIParamValue(1.0));
  return nullptr;
}

CSpectrum* CSpectrumContainer::getStaticSpectrum(i32 i) const {
  // Null means either an index out of range or a slot whose spectrum has not been created yet.
  return i >= 0 && i < statics_.count() ? statics_[i]->primary : nullptr;
}

bool CSpectrumContainer::hasLiveData(i32 source) const {
  // Uses the same source numbering as captureToStatic, so it can tell beforehand whether a capture
  // has anything to take.
  const CSpectrum* s = source == 0 ? main_.primary : main_.secondary;
  return s != nullptr && s->hasData();
}

} // namespace kel
