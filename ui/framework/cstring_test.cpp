#include "ui/framework/cstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The code points as this platform's wide text holds them (UTF-16 where wchar_t has 16 bits).
std::wstring wide(const std::vector<char32_t>& codePoints) {
  std::wstring out;
  for (char32_t cp : codePoints) {
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

TEST(CString, FromUtf8ReplacesEachIllFormedSequenceAsPythonDoes) {
  // Expected: Python's bytes.decode("utf-8", "replace") of the same bytes.
  constexpr char32_t R = 0xFFFD;
  const struct {
    std::string bytes;
    std::vector<char32_t> codePoints;
  } cases[] = {
      {"", {}},
      {"abc", {0x61, 0x62, 0x63}},
      {"\xc3\xa9", {0xE9}},
      {"\xe2\x82\xac", {0x20AC}},
      {"\xf0\x9d\x84\x9e", {0x1D11E}},
      {"a\x80" "b", {0x61, R, 0x62}},  // a stray continuation byte
      {"\xc3", {R}},                   // cut at the end
      {"\xc3(", {R, 0x28}},            // a lead byte without its continuation
      {"\xe2\x82", {R}},
      {"\xe2\x82(", {R, 0x28}},
      {"\xe2(\xa1", {R, 0x28, R}},
      {"\xf0\x9d\x84", {R}},
      {"\xc0\xaf", {R, R}},                          // overlong
      {"\xe0\x80\xaf", {R, R, R}},                   // overlong
      {"\xed\xa0\x80", {R, R, R}},                   // a surrogate
      {"\xf4\x90\x80\x80", {R, R, R, R}},            // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", {R, R, R, R, R}},     // a five-byte form
      {"\xff", {R}},
      {"\xe2\x82\xac\x80\xe2\x82\xac", {0x20AC, R, 0x20AC}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CString::FromUtf8(c.bytes).str(), wide(c.codePoints)) << "bytes of length " << c.bytes.size();
  }
}

TEST(CString, WellFormedTextRoundTripsAndALoneSurrogateBecomesTheReplacement) {
  for (const std::string text : {"", "R: 12,", "Kalvex – 42%", "…", "\xf0\x9d\x84\x9e and \xc3\xa9"}) {
    EXPECT_EQ(CString::FromUtf8(text).ToUtf8(), text);
  }
  EXPECT_EQ(CString(std::wstring{L'a', static_cast<wchar_t>(0xDC00), L'b'}).ToUtf8(), "a\xef\xbf\xbd" "b");
  if (sizeof(wchar_t) == 2) {
    EXPECT_EQ(CString(std::wstring{static_cast<wchar_t>(0xD800)}).ToUtf8(), "\xef\xbf\xbd") << "a high surrogate at the end";
  }
}

}  // namespace
