#pragma once
// CSpectrumContainer ("ui:spectrum-container"): the invisible overlay that
// owns the spectrum displays over the equaliser graph. It draws nothing; it
// creates its spectra as children named "spectrum" from the run-time
// template named by "spectrum-tag" and keeps their attributes in step with
// its ui-params. Its spectra sit in slots:
//   main    the live spectrum and, with "viz-name-extra", the secondary one;
//   extra   the same for the group of "group-selector-extra" (when given);
//           with "use-underlay" its colour follows the underlay group;
//   import  one per element of "ui-param-import-slots": the spectra of an
//           export slot (element value v shows slot v - 1; 0 shows none),
//           coloured and filled by the options of the slot's name;
//   static  "static-spectrum-count-max" fixed curves whose data sets live in
//           the elements of "ui-param-static-data".
// An import slot whose export slot changes gets a new pair of spectra. The
// import and static slots put one caption per visible curve into the label
// lists "export-specimport-list" and "export-specstatic-list" (template
// "export-label-tag"). "freeze" goes on to the live and imported spectra.
//
// Ui-params by name: "ui-param-import-slots", "-import-color" (element 0
// colours the main slot, element 1 the extra slot), "-spec-underlay-group",
// "-static-color", "-static-data", "-static-enable", "-static-name",
// "-static-shift".
//
// Ownership: the slot records are owned; the spectra and labels are
// children in the view tree and go with it. Threads: user-interface thread.

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"

namespace kel {

class CColorSwatch;
class CSpectrum;
class CUIParam;
class CVizExchange;

class CSpectrumContainer : public CView, public CUIParamUpdateHandler {
public:
  using CView::operator new;
  using CView::operator delete;

  struct CSlot : public CKelMemAllocator {
    i32 colorIndex = 0;
    f64 gainShift = 0.0;
    CString groupSelector;
    bool enabled = false;
    bool filled = false;
    bool imported = false;
    bool isStatic = false;
    bool visible = true;
    CSpectrum* primary = nullptr;
    CSpectrum* secondary = nullptr;
    i32 appliedExportSlot = 0;
    i32 exportSlot = -1;
    CString secondaryName;
  };

  enum EParam : i32 {
    kImportSlots,
    kImportColor,
    kUnderlayGroup,
    kStaticColor,
    kStaticData,
    kStaticEnable,
    kStaticName,
    kStaticShift,
    kParamCount
  };

  CSpectrumContainer() = default;
  ~CSpectrumContainer() override;

  // CView's names, then the events "freeze" (with data),
  // "specimport-list-ready", "specstatic-list-ready", "update-slot-names".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void setSingleUIParam(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32, i32) override { return updateParamState(uiParam); }

  //==== handlers
  [[nodiscard]] virtual CError* updateParamState(CUIParam* param);
  [[nodiscard]] virtual CError* onFreeze(CAttrMap* data);
  [[nodiscard]] virtual CError* onSpecimportListReady() { return updateImportLabels(); }
  [[nodiscard]] virtual CError* onSpecstaticListReady() { return updateStaticSlots(); }
  [[nodiscard]] virtual CError* onUpdateSlotNames() { return updateParamState(params_[kImportSlots]); }

  //==== operations
  [[nodiscard]] CError* createSpectra();
  [[nodiscard]] CError* updateSlotSpectra(CSlot& slot);
  [[nodiscard]] CError* updateImportLabels();
  [[nodiscard]] CError* updateStaticSlots();
  // Captures the main slot's primary (source 0) or secondary (1) spectrum into static slot i.
  [[nodiscard]] CError* captureToStatic(i32 i, i32 source);
  void resetLiveSpectra();
  // Stores reference curve kind (0 to 7) into static slot i and enables it.
  [[nodiscard]] CError* loadReferenceCurve(i32 i, i32 kind);
  CSpectrum* getStaticSpectrum(i32 i) const;
  bool hasLiveData(i32 source) const;

  //==== state (tests)
  CSlot& getMainSlot() noexcept { return main_; }
  CSlot& getExtraSlot() noexcept { return extra_; }
  i32 getImportSlotCount() const noexcept { return imports_.count(); }
  CSlot* getImportSlot(i32 i) const noexcept { return imports_[i]; }
  i32 getStaticSlotCount() const noexcept { return statics_.count(); }
  CSlot* getStaticSlot(i32 i) const noexcept { return statics_[i]; }
  CUIParam* getParamSlot(i32 slot) const noexcept { return params_[slot]; }

private:
  [[nodiscard]] CError* createSpectrum(CSpectrum*& out, const CSlot& slot, const CString& vizName,
                                       bool isStatic);
  static void resizeSlots(CSmallArray<CSlot*, 8 * sizeof(void*)>& slots, i32 count);
  [[nodiscard]] CError* listenWhenReady(CTarget<CObject*>& list, const char* attr, const char* event);

  CTarget<CColorSwatch*> colorSwatch_;
  CSmallArray<CSlot*, 8 * sizeof(void*)> imports_;
  i32 importSlotCount_ = 0;
  CSlot main_;
  CTarget<CObject*> importList_;
  CTarget<CObject*> staticList_;
  CSmallArray<CSlot*, 8 * sizeof(void*)> statics_;
  CUIParam* params_[kParamCount] = {};
  CSlot extra_;
  bool useUnderlay_ = false;
  CTarget<CVizExchange*> exchange_;
};

} // namespace kel
