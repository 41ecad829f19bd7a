/*
 * Shows a stored date inside a title template and renews it when a check is requested. At start
 * the template and the stored date are read, then updateTitle builds the text; onCheck asks the
 * opener for its page, formats the clock's time, stores the result and calls updateTitle again.
 * The clock is shared by all views of this class.
 */
#include "UI/Controls/CLastCheckDate.h"

#include "Core/System/CAppData.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "UI/Windows/CURLOpener.h"

namespace kel {

namespace {

constexpr const char* kItem = "last-check-date";

std::time_t systemClock() { return std::time(nullptr); }

// Never null, as setClock replaces null with systemClock; onCheck calls it without a test.
CLastCheckDate::ClockProc gClock = &systemClock;

} // namespace

CLastCheckDate::~CLastCheckDate() = default;

void CLastCheckDate::registerClassInfo(CObjectClassInfo* info) {
  CTextView::registerClassInfo(info);
  addMemberEvent<&CLastCheckDate::onCheck>(info, "check");
}

void CLastCheckDate::setClock(ClockProc clock) noexcept { gClock = clock != nullptr ? clock : &systemClock; }

CError* CLastCheckDate::initChilds() {
  if (CError* error = CTextView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  urlOpener_.bind(this, CString(".url-opener"), CString(), nullptr, CString());
  urlOpener_.setRequired(true);
  // Must be read before updateTitle, which overwrites the "title" attribute and with it the marks.
  titleTemplate_ = getAttrString("title");
  CAppData::readString(lastCheckDate_, CAppData::getLocal(), CString(kItem), CString());
  if (CError* error = updateTitle())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CLastCheckDate::updateTitle() {
  CString title;
  if (!lastCheckDate_.isEmpty()) {
    const CString mark("%date%");
    i32 from = 0;
    for (i32 at = titleTemplate_.find(mark, from); at >= 0; at = titleTemplate_.find(mark, from)) {
      title.append(titleTemplate_.mid(from, at - from));
      title.append(lastCheckDate_);
      // Continuing behind the mark replaces every occurrence without searching the inserted date.
      // For "Last: %date%." the mark is found at 6, from becomes 12 and the tail "." is added
      // after the loop.
      from = at + mark.length();
    }
    title.append(titleTemplate_.mid(from));
  }
  if (CError* error = setAttrText(CString("title"), title))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CString CLastCheckDate::formatDate(const char* asciiTime) {
  CStringList words;
  CString(asciiTime).split(words, ' ', true, true);
  if (words.count() != 5)
    return CString();
  // weekday, month, day, time, year
  CString date(words[1]);
  date.append(" ");
  // Going through a number drops any padding of the day. The year is the last word of the text, so
  // trim removes the line break that onCheck's format puts there.
  date.append(CString::fromInt(words[2].parseInt(0)));
  date.append(", ");
  date.append(words[4].trim());
  return date;
}

CError* CLastCheckDate::onCheck() {
  if (CURLOpener* opener = urlOpener_.resolve())
    opener->postBridgedEvent(getFullName(), CString("open-url"), nullptr);
  const std::time_t now = gClock();
  std::tm local{};
  char text[64] = {};
  // When the conversion fails, the text does not fit or formatDate returns an empty string, the
  // earlier date stays both in memory and in storage.
  if (localtime_r(&now, &local) != nullptr && std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local) > 0) {
    const CString date = formatDate(text);
    if (!date.isEmpty()) {
      lastCheckDate_ = date;
      CAppData::writeString(CAppData::getLocal(), CString(kItem), lastCheckDate_, nullptr);
    }
  }
  if (CError* error = updateTitle())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
