// The last update-check date: the text from the stored date and the title
// template, and a check on a fixed day storing that day.

#include "Core/System/CAppData.h"
#include "UI/Controls/CLastCheckDate.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// Noon, local time, on the 3rd of December 2026.
std::time_t december3() {
  // The braces zero the fields not set below. tm_year counts from 1900 and tm_mon from 0, so the
  // date goes in as 126 and 11.
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 11;
  day.tm_mday = 3;
  day.tm_hour = 12;
  // A negative value leaves it to mktime to work out whether daylight saving applies on that day.
  day.tm_isdst = -1;
  return std::mktime(&day);
}

class CLastCheckDateTest : public CButtonTest {
protected:
  void TearDown() override {
    // The clock is set on the class, not on one view, so without this reset december3 would still
    // be in place when later tests run.
    CLastCheckDate::setClock(nullptr);
    CButtonTest::TearDown();
  }
  CLastCheckDate* view(const char* name, const char* title) {
    CLastCheckDate* made = nullptr;
    // ASSERT macros only work in functions returning void, so a failed creation is recorded here
    // and the pointer is returned regardless.
    EXPECT_EQ(create(made, root_, "ui:last-check-date", name, {{"title", title}}), "");
    return made;
  }
  static std::string stored() {
    CString text;
    CAppData::readString(text, CAppData::getLocal(), CString("last-check-date"), CString("none"));
    return text.toStdString();
  }
};

TEST_F(CLastCheckDateTest, TextFromTheStoredDate) {
  // This has to run before the write below: with no date stored the whole title is empty, not the
  // template with a gap in it.
  EXPECT_EQ(view("never", "(last checked on %date%)")->getAttrString("title").toStdString(), "");
  CAppData::writeString(CAppData::getLocal(), CString("last-check-date"), CString("Jan 12, 2026"), nullptr);
  struct Case {
    const char* title;
    const char* shown;
  };
  i32 n = 0;
  for (const Case& c : {Case{"(last checked on %date%)", "(last checked on Jan 12, 2026)"},
                        Case{"%date% and %date%", "Jan 12, 2026 and Jan 12, 2026"},
                        Case{"No date here", "No date here"}}) {
    SCOPED_TRACE(c.title);
    // The counter gives the views separate names, shown0 to shown2, because they all sit under the
    // same root.
    EXPECT_EQ(view(("shown" + std::to_string(n++)).c_str(), c.title)->getAttrString("title").toStdString(), c.shown);
  }
}

TEST_F(CLastCheckDateTest, CheckStoresTodayAndShowsIt) {
  CLastCheckDate::setClock(&december3);
  CLastCheckDate* v = view("checked", "(last checked on %date%)");
  ASSERT_EQ(run(v, "check"), "");
  EXPECT_EQ(stored(), "Dec 3, 2026");
  EXPECT_EQ(v->getAttrString("title").toStdString(), "(last checked on Dec 3, 2026)");
  // Another view made later reads it back.
  EXPECT_EQ(view("later", "%date%")->getAttrString("title").toStdString(), "Dec 3, 2026");
}

TEST_F(CLastCheckDateTest, DateFromTheFixedTimeForm) {
  struct Case {
    const char* form;
    const char* date;
  };
  // The day is padded to two places in this form, so "Dec  3" must lose a space while "Jan 12"
  // stays as it is. Text without the time part, or no text, gives an empty date.
  for (const Case& c : {Case{"Thu Dec  3 12:00:00 2026\n", "Dec 3, 2026"}, Case{"Mon Jan 12 08:30:00 2026\n", "Jan 12, 2026"},
                        Case{"Thu Dec  3 2026\n", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(CLastCheckDate::formatDate(c.form).toStdString(), c.date);
  }
}

} // namespace
} // namespace kel::test
