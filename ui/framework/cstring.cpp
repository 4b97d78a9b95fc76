#include "ui/framework/cstring.h"

#include <cstdarg>
#include <utility>

#include "ui/resources/templates.h"

namespace {

// One character of UTF-8 from text[i], advancing i past it. An ill-formed sequence gives
// U+FFFD for its longest valid start (a stray continuation byte, an overlong form, a surrogate,
// a value past U+10FFFF, a cut sequence), and i stops at the first byte that does not fit, as
// Unicode recommends and Python's "replace" does.
char32_t decodeUtf8(const std::string& text, std::size_t& i) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto c = static_cast<unsigned char>(text[i++]);
  if (c < 0x80) return c;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;   // no overlong form
    if (c == 0xED) high = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 1; k < length; ++k, low = 0x80, high = 0xBF) {
    if (i == text.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < low || b > high) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

CString CString::FromUtf8(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = decodeUtf8(text, i);
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return CString(out);
}

std::string CString::ToUtf8() const {
  std::string out;
  for (std::size_t i = 0; i < m_str.size(); ++i) {
    auto cp = static_cast<char32_t>(m_str[i]);
    if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < m_str.size() && m_str[i + 1] >= 0xDC00 &&
        m_str[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(m_str[++i]) - 0xDC00);
    }
    if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// %d and %u take 32-bit integers, %s a wide text, %% a percent sign; the same on every
// platform (the C library's wide %s differs between them).
void CString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out;
  for (const wchar_t* p = format; *p != 0; ++p) {
    if (*p != L'%' || p[1] == 0) {
      out.push_back(*p);
      continue;
    }
    switch (*++p) {
      case L'd': out += std::to_wstring(va_arg(args, int)); break;
      case L'u': out += std::to_wstring(va_arg(args, unsigned)); break;
      case L's': {
        const wchar_t* s = va_arg(args, const wchar_t*);
        out += s != nullptr ? s : L"(null)";
        break;
      }
      default: out.push_back(*p); break;
    }
  }
  va_end(args);
  m_str = std::move(out);
}

int CString::LoadString(std::uint32_t id) {
  const wchar_t* text = kalvex::ui::findStringResource(static_cast<int>(id));
  if (text == nullptr) return 0;
  m_str = text;
  return 1;
}

