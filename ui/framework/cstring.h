#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Wide text, printf-style formatting (%d, %u, %s as wide text, %%), string resources, and the
// UTF-8 of the layers below.
class CString {
 public:
  CString() = default;
  CString(const wchar_t* s) : m_str(s != nullptr ? s : L"") {}  // NOLINT
  CString(std::wstring s) : m_str(std::move(s)) {}               // NOLINT
  // Ill-formed UTF-8 becomes U+FFFD, one for each longest valid start of a sequence.
  static CString FromUtf8(const std::string& text);
  // A lone surrogate (Windows' wide text may hold one) becomes U+FFFD.
  std::string ToUtf8() const;

  void Format(const wchar_t* format, ...);
  int LoadString(std::uint32_t id);  // TRUE when the string resource exists
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  operator const wchar_t*() const { return m_str.c_str(); }  // NOLINT
  const std::wstring& str() const { return m_str; }
  bool operator==(const CString& o) const { return m_str == o.m_str; }

 private:
  std::wstring m_str;
};
