#pragma once
// CViewColorTable: the colour names a view uses and the palette colours
// resolved for them, once per colour state the view has shown.
//
// A relative name is looked up as prefix + name (+ "_" + state name when the
// state is not the empty one): with prefix "Panel", name "Text" and state
// "Hover" the palette is asked for "PanelText_Hover". A name beginning with
// "/" is absolute (no prefix). In the control colour names, "RAW" takes the
// colour object a control set at the same position (setRawColor).
// Two independent sets: the control colours (colorNames, numbered by each
// control class) and the slot colours (slotNames, from "color-slots" and
// "ui:view-color-slot" children).
//
// Resolution is lazy: every read calls update, which does nothing unless a
// name, the state list or the root table's palette changed (dirty).
//
// Ownership: a table is reference-counted: the view that creates it holds the
// first reference and each view sharing it ("shared-color") another, so the
// owner's detach never leaves a sharer with a freed table. Colours belong to
// the palette; raw colours to the controls that set them.
// Threads: written and read on the user-interface thread.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CStringList.h"
#include "Other/Graphics/CColor.h"

namespace kel {

class CDynamicPalette;

class CViewColorTable : public CKelMemAllocator {
public:
  CViewColorTable();
  ~CViewColorTable() override;
  CViewColorTable(const CViewColorTable&) = delete;
  CViewColorTable& operator=(const CViewColorTable&) = delete;

  // A new table holds one reference.
  void addReference() noexcept { ++references_; }
  // Drops one reference; the last one destroys the table.
  void release() noexcept;
  i32 referenceCount() const noexcept { return references_; }

  void update();
  CColor* getColor(i32 index);
  CColor* getSlotColor(i32 slot);
  // Selects the colour state by name, appending it when new (the table is then dirty).
  void selectColorState(const CString& name);
  // The position of a colour state, appended when new (the table is then
  // dirty); the selection stays.
  i32 registerColorState(const CString& name);
  // Readers for render jobs: the colours of state index as the last update
  // left them. They change nothing, so several jobs may read one table at
  // once; the user-interface thread updates the table before the jobs run.
  const CColor* colorAt(i32 state, i32 index) const noexcept;
  const CColor* slotColorAt(i32 state, i32 slot) const noexcept;
  // Sets control colour index to "RAW" with the given colour object.
  void setRawColor(i32 index, CColor* color);
  // Sets slot name i (growing the list with empty names); dirty when it changes.
  void setSlotName(i32 i, const CString& name);
  void setPrefix(const CString& prefix);
  void setPalette(CDynamicPalette* palette);

  CString prefix;
  CPtrArray<CColor> colors;
  CStringList colorNames;
  CStringList slotNames;
  CStringList colorStates;
  i32 stateIndex = 0;
  CColor* disabledColor = nullptr;
  CString disabledColorName;
  CColor* disabledTextColor = nullptr;
  CString disabledTextColorName;
  CDynamicPalette* palette = nullptr;
  f64 gradientPhase = 0.0;
  bool dirty = true;
  CPtrArray<CColor> rawColors;
  CViewColorTable* rootColors = nullptr;
  CPtrArray<CColor> slotColors;

private:
  void resolve(const CStringList& names, CPtrArray<CColor>& out, bool withRaw);
  CColor* readEntry(const CPtrArray<CColor>& entries, i32 index, const char* what, i32 reported);

  i32 references_ = 1;
};

} // namespace kel
