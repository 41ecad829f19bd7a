/*
 * Checks that the text converter reads its input as 0 without reporting a failure, and that it
 * prints by rounding the value to an item index and looking up the string stored there in the
 * parameter data.
 */
#include "Audio/Converters/CAudioParamConverterText.h"

#include "CAudioParamConverterTestSupport.h"

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

TEST_F(CConverterTest, TextConverterReadsEverythingAsZeroAndPrintsTheStringItem) {
  auto* converter = make<CAudioParamConverterText>("audio:cvt-text", "text", {{"is-discrete", "true"}});
  CAudioParamInfo info;
  setRanges(info, {{0.0, CAudioParamInfo::kItemRangeMax}});
  for (const char* text : {"anything", "", "12", " "}) {
    SCOPED_TRACE(text);
    // Preset to false, so the call itself has to report success.
    bool ok = false;
    EXPECT_EQ(converter->textToReal(info, 0, CString(text), &ok), 0.0);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(converter->textToRealUnbounded(info, 0, CString(text), &ok), 0.0);
    EXPECT_TRUE(ok);
  }

  CAudioParamData data;
  const i32 hello = data.addString(CString("Hello"));
  CByteBuffer bytes;
  const i32 raw = data.addRaw(bytes);
  struct Case {
    f64 value;
    const char* text;
  };
  // The string has index 1, so 1.4 and 0.5 both round to it. The raw item, the unused index 99 and
  // index 0 give an empty text.
  const Case cases[] = {
      {static_cast<f64>(hello), "Hello"},
      {hello + 0.4, "Hello"},
      {hello - 0.5, "Hello"}, // 0.5 rounds up to 1
      {static_cast<f64>(raw), ""},
      {99.0, ""},
      {0.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (i32 mode = 0; mode <= 3; ++mode)
      EXPECT_EQ(str(converter->realToText(info, 0, data, mode, c.value)), c.text);
  }
}

} // namespace
} // namespace kel
