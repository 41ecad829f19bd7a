#pragma once
// Dynamic lists driven by ui-params:
//   CDynListAudio: the base of a list whose items follow some ui-params
//     (its children). Each tracked parameter is an entry registered by number
//     and name; a ui-param handed over keeps the entry of its name. The list
//     is announced as updated when the overall "all tracked entries active"
//     flag changes and on every value change. initChilds refuses a required
//     entry that got no ui-param.
//   CDynListAudioExportSlots ("ui:dynlist-audio-export-slots"): the
//     visualisation export slots the child ui-param "ui-param-export-slot"
//     can choose, from its minimum to its maximum: 0 is "---", n > 0 is the
//     name the audio side gave slot n - 1 (through "ui.viz-exchange"), with
//     the colour of its first option from "color-swatch". A named slot is in
//     use, so it cannot be chosen for export; with "is-import" only named
//     slots are listed. Short texts (for titles) are the bare numbers.
//
// Ownership: the entries point at ui-params the tree owns (the list's
// children). Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Text/CDynList.h"

namespace kel {

class CColorSwatch;
class CUIParam;
class CVizExchange;

struct CDynListParamEntry {
  u8 isActive = 0;
  u8 isTracked = 1;  // counts for allParamsActive
  u8 isRequired = 1; // initChilds fails without a ui-param
  CUIParam* param = nullptr;
  CString name;
};

class CDynListAudio : public CDynListObject, public CUIParamUpdateHandler {
public:
  CDynListAudio() = default;
  ~CDynListAudio() override;

  [[nodiscard]] CError* initChilds() override;

  // Declares (or replaces) the entry of number for the ui-param named name.
  void addParamEntry(i32 number, const CString& name, bool tracked, bool required);
  const CDynListParamEntry* getParamEntry(i32 number) const { return params_.lookup(number); }
  bool areAllParamsActive() const noexcept { return allParamsActive_ != 0; }

  //==== CUIParamUpdateHandler
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

private:
  void setParamActivity(CUIParam* uiParam, bool active);

  CTreeMap<i32, CDynListParamEntry> params_;
  u8 allParamsActive_ = 0;
};

class CDynListAudioExportSlots : public CDynListAudio {
public:
  CDynListAudioExportSlots() = default;
  ~CDynListAudioExportSlots() override;

  // CObject's registration, then the event "update-slot-names".
  static void registerClassInfo(CObjectClassInfo* info);
  [[nodiscard]] CError* init() override;
  void getItems(i32 listId, CStringList& out) override;

  bool isImport() const noexcept { return isImport_ != 0; }

private:
  CTarget<CColorSwatch*> colorSwatch_;
  CTarget<CVizExchange*> vizExchange_;
  u8 isImport_ = 0;
};

// The creator row of "ui:dynlist-audio-export-slots", ended by the null row.
extern const CCreatorEntry kDynListAudioCreatorTable[];

} // namespace kel
