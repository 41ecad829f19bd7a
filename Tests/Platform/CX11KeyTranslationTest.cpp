#include "Platform/CX11KeyTranslation.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kel {
namespace {

TEST(CX11KeyTranslationTest, KeysBecomeTheWindowsKeyCodes) {
  struct Case {
    std::uint32_t keySym;
    const char* text;
    i32 code;
  };
  for (const Case& c :
       {Case{0xFF1B, "\x1b", 0xE001}, Case{0xFFFF, "", 0xE003}, Case{0xFF08, "\b", 0xE004},
        Case{0xFF09, "\t", 0xE005}, Case{0xFE20, "", 0xE005}, Case{0xFF0D, "\r", 0xE006},
        Case{0xFF8D, "\r", 0xE006}, Case{0xFF50, "", 0xE007}, Case{0xFF57, "", 0xE008},
        Case{0xFF55, "", 0xE009}, Case{0xFF56, "", 0xE00A}, Case{0xFF51, "", 0xE00B},
        Case{0xFF53, "", 0xE00C}, Case{0xFF52, "", 0xE00D}, Case{0xFF54, "", 0xE00E},
        // Control+Z holds a control character; the keysym is the letter.
        Case{'z', "\x1a", 'z'}, Case{'Z', "\x1a", 'Z'}, Case{0xE9, "\xc3\xa9", 0xE9},
        Case{0x20AC, "\xe2\x82\xac", 0x20AC}, Case{0x1000000 + 0x1F600, "\xf0\x9f\x98\x80", 0xD83D},
        Case{0x1000000 + 0xFFFD, "\xef\xbf\xbd", 0xFFFD}, Case{0xFFE1, "", 0}, Case{0xFE51, nullptr, 0}})
    EXPECT_EQ(CX11KeyTranslation::keyCodeOf(c.keySym, c.text), c.code) << std::hex << c.keySym;
}

// Text that is not sound UTF-8 names no character: overlong forms (the leads
// 0xC0 and 0xC1 can only start one), surrogates, codes past U+10FFFF, stray
// continuation bytes and sequences cut short.
TEST(CX11KeyTranslationTest, MalformedTextGivesNoKey) {
  for (const char* text :
       {"\xc0\x80", "\xc1\x81", "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf", "\xed\xa0\x80",
        "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\x80", "\xbf", "\xff", "\xc3", "\xe2\x82"})
    EXPECT_EQ(CX11KeyTranslation::keyCodeOf(0x7A0, text), 0) << testing::PrintToString(text);
}

} // namespace
} // namespace kel
