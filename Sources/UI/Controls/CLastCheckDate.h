#pragma once
// CLastCheckDate (creator tag "ui:last-check-date"): the text view that shows
// when the user last asked for the version-check page. "check" opens the
// page through the URL opener child ".url-opener" and remembers today's date
// ("Dec 3, 2026") in the local application data as "last-check-date"; the
// view's declared "title" is the template, with "%date%" where the date goes,
// and the shown text is empty while no check was ever made. Nothing is asked
// of the network: the date is the only record of a check.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Text/CTextView.h"

#include <ctime>

namespace kel {

class CURLOpener;

class CLastCheckDate : public CTextView {
public:
  // Seconds since the epoch; tests pass a fixed clock.
  using ClockProc = std::time_t (*)();

  CLastCheckDate() = default;
  ~CLastCheckDate() override;

  // The text view's registration, then the event "check".
  static void registerClassInfo(CObjectClassInfo* info);
  // The clock every view reads (the system's unless replaced; null restores it).
  static void setClock(ClockProc clock) noexcept;

  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] virtual CError* onCheck();
  [[nodiscard]] CError* updateTitle();

  const CString& getLastCheckDate() const noexcept { return lastCheckDate_; }
  // "Dec 3, 2026" from the C library's fixed form of a local time; empty
  // when that form does not have five words.
  static CString formatDate(const char* asciiTime);

private:
  CString lastCheckDate_;
  CString titleTemplate_;
  CTarget<CURLOpener*> urlOpener_;
};

} // namespace kel
