#pragma once
// CValueList (creator tag "ui:value-list-manual"): a named list of item
// texts that views offer as choices or show as a column of entries.
//
// Each item has a whole text and a title: with a separator string
// ("separator-char"), the title is the text before its last occurrence
// ("110%;1.1" -> "110%"), else the whole text. The items come from the
// declaration's paragraph children ("ui:textview-p" holding "content"
// children), from a subclass's buildValues, or from an owner through
// setValues. A rebuild that changes nothing stays silent; otherwise, and on
// every setValues, the listeners hear "values-changed". "value-list-ready"
// follows the first build.
//
// Ownership: the list owns its items. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CStringList.h"

namespace kel {

class CValueList : public CObject {
public:
  static constexpr const char* kNotAvailableMark = "[N/A]";
  static constexpr const char* kSeparatorItem = "[IMG=is.button#HR:Action]";
  static constexpr const char* kEmptyValue = "---";

  CValueList() = default;
  ~CValueList() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  // Replaces titles and texts by values as they are (no split, no limit) and
  // always runs "values-changed".
  [[nodiscard]] CError* setValues(const CStringList& values);
  // The titles (the whole texts when the list has no separator).
  const CStringList& getValues() const noexcept { return titles_; }
  const CStringList& getTexts() const noexcept { return texts_; }
  const CString& getSeparator() const noexcept { return separator_; }
  i32 getLeadingCount() const noexcept { return leadingCount_; }

  // Builds the items again; an error of buildValues leaves them as they were.
  [[nodiscard]] CError* updateValues();

  // Appends the items declared as paragraph children of object.
  static void addManualItems(CObject* object, CStringList& list);

  // Handler of "values-changed": the listeners hear of it.
  [[nodiscard]] virtual CError* onValuesChanged();
  // Handler of "update-values".
  [[nodiscard]] virtual CError* onUpdateValues();
  // Handler of "max-capacity": rebuilds when the limit changes.
  [[nodiscard]] virtual CError* attrMaxCapacity(CAttrValue& value);

protected:
  // Appends the computed items; this list computes its manual items.
  [[nodiscard]] virtual CError* buildValues(CStringList& list);

private:
  i32 leadingCount_ = 0;
  bool addEmptyValue_ = false;
  bool addManualItems_ = false;
  i32 maxCapacity_ = 0;
  CString separator_;
  CStringList titles_;
  CStringList texts_;
};

// False for the separator item and for texts marked not available.
bool isSelectableListItem(const CString& item);

// remove false: prefixes the mark to a selectable item, so it shows as a
// heading (a marked text or the separator item stay as they are); remove
// true: takes the mark away.
void setNotAvailableMark(CString& item, bool remove);

// Index of the last occurrence of needle in text, or -1 (also for an empty needle).
i32 findLast(const CString& text, const CString& needle);

} // namespace kel
