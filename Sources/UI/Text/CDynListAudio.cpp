/*
 * Builds lists whose contents depend on attached ui-params. A subclass declares its entries by
 * number and name, setSingleUIParam attaches the matching parameters, and initChilds checks that
 * the required ones arrived. Activity and value changes then lead to notifyListUpdated, after
 * which views ask for the items again. The export slot list adds a second trigger: changed slot
 * names from the exchange object.
 */
#include "UI/Text/CDynListAudio.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Palette/CColorSwatch.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

i32 roundHalfAwaySaturated(f64 v) {
  // The negated comparison also catches NaN, which yields 2147483647 because NaN < 0.0 is false.
  // Values out of range are limited before lround, whose result would not fit; -2.5 becomes -3.
  if (!(std::fabs(v) < 2147483647.0))
    return v < 0.0 ? -2147483647 : 2147483647;
  return static_cast<i32>(std::lround(v));
}

} // namespace

const CCreatorEntry kDynListAudioCreatorTable[] = {
    {"ui:dynlist-audio-export-slots", &createObjectOf<CDynListAudioExportSlots>,
     &CDynListAudioExportSlots::registerClassInfo},
    {"", nullptr, nullptr},
};

//==== parameter-driven list

CDynListAudio::~CDynListAudio() = default;

void CDynListAudio::addParamEntry(i32 number, const CString& name, bool tracked, bool required) {
  CDynListParamEntry& entry = params_.findOrInsert(number)->value;
  // Reusing a number starts from a blank entry, so an attached parameter and its active state are
  // dropped.
  entry = CDynListParamEntry{};
  entry.name = name;
  entry.isTracked = tracked ? 1 : 0;
  entry.isRequired = required ? 1 : 0;
}

CError* CDynListAudio::initChilds() {
  KEL_TRY(CObject::initChilds());
  for (auto* n = params_.first(); n != nullptr; n = decltype(params_)::next(n))
    if (n->value.isRequired != 0 && n->value.param == nullptr)
      return KEL_ERROR("@kelstr_CDynListAudio_initChilds_NoParam Required UI parameter '%1' is not attached.",
                       n->value.name);
  return nullptr;
}

// Entries must be declared before this runs: a parameter whose name matches no entry is ignored.
void CDynListAudio::setSingleUIParam(CUIParam* uiParam) {
  for (auto* n = params_.first(); n != nullptr; n = decltype(params_)::next(n))
    if (CString::equals(n->value.name, uiParam->getName()))
      n->value.param = uiParam;
}

void CDynListAudio::setParamActivity(CUIParam* uiParam, bool active) {
  // Recomputed over all tracked entries. With two of them, activating the first keeps the flag at
  // 0 and notifies nobody; activating the second flips it and announces the list. Untracked
  // entries store their state without affecting the flag.
  bool all = true;
  for (auto* n = params_.first(); n != nullptr; n = decltype(params_)::next(n)) {
    CDynListParamEntry& entry = n->value;
    if (entry.param == uiParam)
      entry.isActive = active ? 1 : 0;
    if (entry.isTracked != 0 && entry.isActive == 0)
      all = false;
  }
  const u8 now = all ? 1 : 0;
  if (now == allParamsActive_)
    return;
  allParamsActive_ = now;
  logAndDestroyError(notifyListUpdated());
}

void CDynListAudio::onUIParamActivated(CUIParam* uiParam) { setParamActivity(uiParam, true); }

void CDynListAudio::onUIParamDeactivated(CUIParam* uiParam) { setParamActivity(uiParam, false); }

CError* CDynListAudio::handleSingleUIParam(CUIParam*, i32, i32) {
  // A listener's error is logged here and not returned, so it does not reach the caller that
  // reports the value change.
  logAndDestroyError(notifyListUpdated());
  return nullptr;
}

//==== export slots

CDynListAudioExportSlots::~CDynListAudioExportSlots() = default;

void CDynListAudioExportSlots::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CDynListAudioExportSlots::notifyListUpdated>(info, "update-slot-names");
}

CError* CDynListAudioExportSlots::init() {
  KEL_TRY(CObject::init());
  colorSwatch_.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
  colorSwatch_.setRequired(true);
  isImport_ = getAttrBool("is-import") ? 1 : 0;
  vizExchange_.bind(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
  vizExchange_.setRequired(true);
  // Changed slot names run this object's "update-slot-names" event, which registerClassInfo ties
  // to notifyListUpdated.
  vizExchange_.listen(CString("export-slot-names-changed"), CString("update-slot-names"));
  // Number 0 is the key getItems uses to fetch this entry.
  addParamEntry(0, CString("ui-param-export-slot"), true, true);
  return nullptr;
}

void CDynListAudioExportSlots::getItems(i32 listId, CStringList& out) {
  std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
  const CDynListParamEntry* entry = getParamEntry(0);
  if (!areAllParamsActive() || entry == nullptr || entry->isActive == 0 || entry->param == nullptr)
    return;
  CUIParam* param = entry->param;
  const i32 first = roundHalfAwaySaturated(param->getMinValue());
  const i32 last = roundHalfAwaySaturated(param->getMaxValue());
  CVizExchange* exchange = vizExchange_.resolve();
  CColorSwatch* swatch = colorSwatch_.resolve();
  i32 index = 0;
  // Below 0 a number names no slot and is not offered.
  for (i64 n = std::max(first, 0); n <= last; ++n) {
    if (n == 0) {
      out.add(CString("---"));
      cache[index++].value = 0;
      continue;
    }
    i32 option1 = -1;
    i32 option2 = -1;
    const CString name =
        exchange != nullptr ? exchange->getExportSlotName(static_cast<u32>(n - 1), option1, option2) : CString();
    if (name.isEmpty() && isImport())
      continue;
    // The index advances only for items really added, so it can differ from the value. For the
    // range 0 to 3 with only slot number 2 named "Bass", import lists "---" and "Bass" as items 0
    // and 1 with values 0 and 2; export lists "---", "1", "Bass" and "3".
    CDynListItemInfo& info = cache[index++];
    info.value = static_cast<i32>(n);
    if ((isShortText() && !isImport()) || name.isEmpty()) {
      out.add(CString::fromInt(static_cast<i32>(n)));
      continue;
    }
    CString text(name);
    // A negative option1 means the slot has no colour, and the name is then listed without a
    // swatch image.
    if (option1 >= 0 && swatch != nullptr) {
      text.append(" [IMG=is.button#Color:");
      text.append(swatch->getColorName(option1));
      text.append("]");
    }
    out.add(text);
    // A slot with a name is exported by some instance already.
    if (!isImport())
      info.isUnavailable = 1;
  }
}

} // namespace kel
