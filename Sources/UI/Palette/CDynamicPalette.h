#pragma once
// CDynamicPalette (creator tag "ui:dynamic-palette"): turns palette colour
// names into drawable colours for the whole user interface.
//
// The palette owns one CDynamicColorData record per colour name and keeps
// the computed records in the local application-data item "ui-palette-cache",
// so that the next opening of the editor computes nothing that did not
// change. The user's colour choices come from the palette parameter (the
// ui-param child "ui-param-palette") and every edit is written back into it.
//
// Call sequence:
//   init          reads the cache, registers ".ui-param-palette"
//   children      each CDynamicColor acquires its record and registers its
//                 names (acquireColorData, registerColor)
//   initChilds    applies the parameter (every colour becomes live and is
//                 recomputed; unchanged cached records stay), fills the
//                 colour editor's list ("color-list")
//   running       findColor for views; a colour edit recomputes that colour,
//                 writes the parameter and sends "dynamic-palette-updated";
//                 a parameter change applies the parameter again and sends
//                 "palette-updated-from-param"
//   detach        writes the cache when a record changed, the children were
//                 initialised and every record is computed
//
// Cache ("ui-palette-cache", 'adat', little-endian): u32 version 2, u32
// count, count x (string name, CDynamicColorData record), in name order.
// Parameter data (raw block of the palette parameter): u32 version 1, then
// entries (string name, f64 brightness, contrast, opacity, i32 tone, tone2,
// tone3) up to an empty name.
//
// Both are outside input: a damaged cache counts as no cache and its count
// is checked against the bytes before any record is made. The cache is
// trusted only when it serves the palette whole: every colour's record read
// with the colour's shape and no record of a colour the palette lacks. One
// that does not (damaged, of another version or of another palette, such as
// one a smaller document left) is dropped for the built-in cache, and when
// that does not serve either the colours are computed afresh; a sound cache
// replaces it on detach. Records never computed are never written: the next
// session would draw them grey and take them as done. a damaged parameter block applies what was read before the
// damage and leaves the other colours at their defaults.
//
// Ownership: owns the records; the colour maps point at the child colours.
// Threads: user-interface thread only; nothing is locked.

#include "Core/CByteBuffer.h"
#include "Core/Tree/CObject.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

namespace kel {

class CDynamicColor;
class CDynamicColorData;
class CMemoryReader;

class CDynamicPalette : public CObject, public CUIParamUpdateHandler {
public:
  static constexpr u32 kCacheVersion = 2;
  static constexpr u32 kParamVersion = 1;
  static constexpr const char* kCacheItem = "ui-palette-cache";

  CDynamicPalette() = default;
  ~CDynamicPalette() override;

  //==== colours for views
  // The named colour at the gradient position, else the hover colour of that
  // hover name, else (logged "Color not found: '<name>'") the default grey.
  // Never null; a colour never computed draws in grey 64.
  CColor* findColor(const CString& name, f64 position);
  CColor& getDefaultColor() noexcept { return defaultColor_; }

  //==== used by the colours
  // The record of name, made anew when missing or of another shape.
  CDynamicColorData* acquireColorData(const CString& name, i32 gradientSize, bool isHoverable);
  // colour map[name] = color; hover map[hoverName] = color (when not empty).
  void registerColor(CDynamicColor* color, const CString& name, const CString& hoverName);
  [[nodiscard]] CError* onColorChanged();

  //==== parameter, cache and editor list
  [[nodiscard]] CError* applyPaletteParam();
  // The apply pass over a parameter block (what applyPaletteParam runs on
  // the ui-param's data).
  [[nodiscard]] CError* applyParamData(const CByteBuffer& bytes);
  [[nodiscard]] CError* storePaletteParam();
  [[nodiscard]] CError* readCache();
  // Takes the records of cache bytes; damaged bytes leave no record and are
  // logged (what readCache runs on the stored item).
  void readCacheData(const CByteBuffer& bytes);
  void writeCache();
  [[nodiscard]] CError* buildColorList();
  // The cache bytes of the current records (what writeCache stores).
  // Only computed records.
  void writeCacheBytes(CByteBuffer& bytes) const;
  // Every registered colour's record computed (or read) in the colour's
  // shape, and no record that no colour draws with.
  bool cacheServesPalette() const;
  // The parameter data of the current colours (what storePaletteParam sends).
  void writeParamBytes(CByteBuffer& bytes);

  //==== state
  CDynamicColor* findColorObject(const CString& name) const;
  CDynamicColor* findHoverObject(const CString& hoverName) const;
  const CTreeMap<CString, CDynamicColorData*>& getDataMap() const noexcept { return dataMap_; }
  const CTreeMap<CString, CDynamicColor*>& getColorMap() const noexcept { return colorMap_; }
  bool isCacheDirty() const noexcept { return cacheDirty_ != 0; }
  i32 getPaletteParamId() const noexcept { return paletteParamId_; }

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;

private:
  [[nodiscard]] CError* readCacheEntries(CMemoryReader& in, CTreeMap<CString, CDynamicColorData*>& into);
  void takeCacheRecords(CTreeMap<CString, CDynamicColorData*>& records);
  void useCacheThatServes();
  void resetRecords();
  [[nodiscard]] CError* applyParamEntries(CInputStream& in);
  [[nodiscard]] CError* applyDefaults();
  void logTimed(const char* label, u64 startNs) const;
  void deleteData() noexcept;

  CTreeMap<CString, CDynamicColorData*> dataMap_; // owned records
  CTreeMap<CString, CDynamicColor*> colorMap_;
  CTreeMap<CString, CDynamicColor*> hoverMap_;
  CColor defaultColor_;
  u8 cacheDirty_ = 0;
  u8 cacheFound_ = 0;   // readCache found stored bytes
  u8 cacheChecked_ = 0; // initChilds settled which records the colours need
  i32 paletteParamId_ = -1;
  u8 applying_ = 0;
  u64 initStartNs_ = 0;
};

} // namespace kel
