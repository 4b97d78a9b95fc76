// Numbers and outside text as Kalvex's messages show them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/number_text.h"
#include "text/quoting.h"

namespace kalvex {
namespace {

TEST(QuoteArgument, EscapesControlCharactersSoTheMessageStaysOneHarmlessLine) {
  for (auto [text, quoted] : {std::pair<std::string, std::string>{"12", "\"12\""},
                              {"\x1b]0;x\a", "\"\\x1b]0;x\\x07\""},  // a terminal's title sequence
                              {"4\n5", "\"4\\n5\""},
                              {"a\tb\x7f", "\"a\\tb\\x7f\""},
                              {"\xc2\x9b" "2J", "\"\\u009b2J\""},  // C1's CSI, which some terminals obey
                              {"\xc2\xa0\xc2", "\"\xc2\xa0\xc2\""},  // a no-break space; a cut-off byte
                              {"\xc3\xa9", "\"\xc3\xa9\""}}) {  // UTF-8 text stays as it is
    EXPECT_EQ(quoteArgument(text), quoted);
  }
  EXPECT_EQ(oneShortLine("bad\nvalue \x1b[31m"), "bad value \\x1b[31m");
}

TEST(GroupThousands, PutsACommaEveryThreeDigits) {
  EXPECT_EQ(groupThousands(0), "0");
  EXPECT_EQ(groupThousands(999), "999");
  EXPECT_EQ(groupThousands(1000), "1,000");
  EXPECT_EQ(groupThousands(2147483647), "2,147,483,647");
}

TEST(FormatDuration, KeepsFourDigitsInTheUnitThatFits) {
  EXPECT_EQ(formatDuration(812.34), "812.3 ns");
  EXPECT_EQ(formatDuration(268040), "268 µs");
  EXPECT_EQ(formatDuration(812345678), "812.3 ms");
  EXPECT_EQ(formatDuration(12.5e9), "12.5 s");
}

}  // namespace
}  // namespace kalvex
