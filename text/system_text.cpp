/*
 * Reads an environment variable as UTF-8, going through the wide-character API on Windows; an
 * unset one gives nullopt.
 */
#include "text/system_text.h"

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

namespace kalvex {

std::optional<std::string> environmentText(const char* name) {
#ifdef _WIN32
  const std::wstring wideName(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (value == nullptr) return std::nullopt;
  const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating null: "abc" gives 4, so 3 characters are kept; a failed
  // conversion (0) gives empty text.
  std::string text(size > 1 ? static_cast<std::size_t>(size - 1) : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), size, nullptr, nullptr);
  return text;
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace kalvex
