#pragma once
// CValueList (creator tag "ui:value-list-manual"): a named list of item
// texts that other objects fill and list views show.
//
// setValues replaces the items and runs the list's event "values-changed",
// which tells the list's listeners (the views showing it) under the same
// name. An item prefixed with kNotAvailableMark is shown as a heading that
// cannot be chosen (setNotAvailableMark).
//
// Ownership: the list owns its items. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CStringList.h"

namespace kel {

class CValueList : public CObject {
public:
  static constexpr const char* kNotAvailableMark = "[N/A]";

  CValueList() = default;
  ~CValueList() override;

  static void registerClassInfo(CObjectClassInfo* info);

  // Stores a copy of the items, then runs "values-changed".
  [[nodiscard]] CError* setValues(const CStringList& values);
  const CStringList& getValues() const noexcept { return values_; }

  // Handler of "values-changed": the listeners hear of it.
  [[nodiscard]] virtual CError* onValuesChanged();

private:
  CStringList values_;
};

// remove false: prefixes the mark to item unless it carries it already, so the
// item shows as a heading; remove true: takes the mark away.
void setNotAvailableMark(CString& item, bool remove);

} // namespace kel
