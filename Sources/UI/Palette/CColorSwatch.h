#pragma once
// CColorSwatch (creator tag "ui:color-swatch"): a small numbered list of
// palette colour names, for controls that colour things by number (channel
// groups, curve points, spectrum traces).
//
// Entries are child objects with "is-color" true, an "index" and a "color"
// name; initChilds enters them in order, a later entry replacing an earlier
// one of the same index. Children without "is-color" are ignored.
//
// Ownership: the names are copies. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CTreeMap.h"

namespace kel {

class CColorSwatch : public CObject {
public:
  CColorSwatch() = default;
  ~CColorSwatch() override;

  // The name under index, or the empty name (the palette then logs it and
  // draws its default colour).
  const CString& getColorName(i32 index) const;
  i32 getColorCount() const noexcept { return colors_.count(); }
  // Index -> name, in ascending index order.
  const CTreeMap<i32, CString>& getColors() const noexcept { return colors_; }

  [[nodiscard]] CError* initChilds() override;

private:
  CTreeMap<i32, CString> colors_;
};

} // namespace kel
