/*
 * Turns lists of colour names into flat arrays of palette colours, one block of names per colour
 * state. Setters change names, states or the prefix and mark the table dirty; update then rebuilds
 * both arrays, and the reads pick an entry by state and position. getColor and getSlotColor call
 * update themselves, while colorAt and slotColorAt read what is there, so an update must come
 * before them.
 */
#include "UI/Views/CViewColorTable.h"

#include "Core/CLog.h"
#include "UI/Palette/CDynamicPalette.h"

#include <cstdio>

namespace kel {

// State 0 is the empty state, so stateIndex 0 is valid from the start and looks names up without a
// suffix.
CViewColorTable::CViewColorTable()
    : disabledColorName("Disabled"), disabledTextColorName("DisabledText") {
  colorStates.add(CString());
  colorNames.add(CString());
  slotNames.add(CString());
}

CViewColorTable::~CViewColorTable() = default;

void CViewColorTable::release() noexcept {
  if (--references_ <= 0)
    delete this;
}

void CViewColorTable::selectColorState(const CString& name) {
  stateIndex = registerColorState(name);
}

i32 CViewColorTable::registerColorState(const CString& name) {
  for (i32 i = 0; i < colorStates.count(); ++i) {
    if (colorStates[i] == name)
      return i;
  }
  colorStates.add(name);
  dirty = true;
  return colorStates.count() - 1;
}

namespace {

// Entry index of a state's name position; the default colour when either is out of range.
const CColor* readAt(const CPtrArray<CColor>& entries, i32 names, i32 state, i32 index,
                     CDynamicPalette* palette) noexcept {
  // Computed in 64 bits so that a large state number cannot overflow before the range check.
  const i64 entry = i64(names) * state + index;
  if (index >= 0 && index < names && state >= 0 && entry < entries.count())
    return entries[static_cast<i32>(entry)];
  return palette != nullptr ? &palette->getDefaultColor() : nullptr;
}

} // namespace

const CColor* CViewColorTable::colorAt(i32 state, i32 index) const noexcept {
  return readAt(colors, colorNames.count(), state, index, palette);
}

const CColor* CViewColorTable::slotColorAt(i32 state, i32 slot) const noexcept {
  return readAt(slotColors, slotNames.count(), state, slot, palette);
}

void CViewColorTable::setRawColor(i32 index, CColor* color) {
  if (index < 0)
    return;
  // Positions skipped on the way get an empty name here and a null raw colour below, so the two
  // lists line up at index.
  while (colorNames.count() <= index)
    colorNames.add(CString());
  colorNames[index] = CString("RAW");
  while (rawColors.count() <= index)
    rawColors.add(nullptr);
  rawColors[index] = color;
  dirty = true;
}

void CViewColorTable::setSlotName(i32 i, const CString& name) {
  if (i < 0)
    return;
  while (slotNames.count() <= i) {
    slotNames.add(CString());
    dirty = true;
  }
  if (slotNames[i] != name) {
    slotNames[i] = name;
    dirty = true;
  }
}

void CViewColorTable::setPrefix(const CString& text) {
  if (prefix != text) {
    prefix = text;
    dirty = true;
  }
}

void CViewColorTable::setPalette(CDynamicPalette* p) {
  if (palette != p) {
    palette = p;
    dirty = true;
  }
}

void CViewColorTable::resolve(const CStringList& names, CPtrArray<CColor>& out, bool withRaw) {
  // The entries are laid out state by state: with 3 names, position 2 of state 1 is entry 3 * 1 +
  // 2 = 5. Each name must add exactly one entry, even a null one, or later positions shift.
  out.clear();
  for (i32 s = 0; s < colorStates.count(); ++s) {
    for (i32 i = 0; i < names.count(); ++i) {
      const CString& name = names[i];
      if (withRaw && name == CString("RAW")) {
        out.add(i < rawColors.count() ? rawColors[i] : nullptr);
        continue;
      }
      CString path;
      if (name.charAt(0) == '/') {
        path = name.mid(1);
      } else {
        path = prefix;
        path.append(name);
      }
      if (!colorStates[s].isEmpty()) {
        path.append("_");
        path.append(colorStates[s]);
      }
      out.add(palette->findColor(path, gradientPhase));
    }
  }
}

void CViewColorTable::update() {
  if (rootColors == nullptr) {
    logMessage("RootColors IS NULL", true);
    return;
  }
  if (!dirty && palette == rootColors->palette)
    return;
  // Cleared before the null check, with palette stored as well, so a missing palette is not logged
  // again at each read. When the root gets one, the pointers differ and the colours are resolved.
  dirty = false;
  palette = rootColors->palette;
  if (palette == nullptr) {
    logMessage("PALETTE IS NULL", true);
    return;
  }
  resolve(colorNames, colors, true);
  resolve(slotNames, slotColors, false);
  disabledColor = palette->findColor(disabledColorName, 0.0);
  disabledTextColor = palette->findColor(disabledTextColorName, 0.0);
}

// Callers pass -1 as index for a refused position, so reported carries the number they were asked
// for into the log. An array not resolved yet is empty and also ends here, giving the default
// colour, or null without a palette.
CColor* CViewColorTable::readEntry(const CPtrArray<CColor>& entries, i32 index, const char* what, i32 reported) {
  if (index < 0 || index >= entries.count()) {
    char line[256];
    if (what[0] == 'S')
      std::snprintf(line, sizeof line, "WRONG SLOT INDEX %i (state %i) // %p", reported, stateIndex,
                    static_cast<void*>(this));
    else
      std::snprintf(line, sizeof line, "WRONG COLOR INDEX %i", reported);
    logMessage(line, true);
    return palette != nullptr ? &palette->getDefaultColor() : nullptr;
  }
  return entries[index];
}

// An index beyond the names is refused like a negative one: it would read the
// entries of the next colour state.
CColor* CViewColorTable::getColor(i32 index) {
  update();
  const i32 entry = index >= 0 && index < colorNames.count() ? colorNames.count() * stateIndex + index : -1;
  return readEntry(colors, entry, "C", index);
}

CColor* CViewColorTable::getSlotColor(i32 slot) {
  update();
  const i32 entry = slot >= 0 && slot < slotNames.count() ? slotNames.count() * stateIndex + slot : -1;
  return readEntry(slotColors, entry, "S", slot);
}

} // namespace kel
