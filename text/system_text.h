#pragma once

// Text from the system as the program carries it: UTF-8, on Windows too, where std::filesystem
// would read a narrow string in the ANSI code page and getenv answers in it, losing every
// letter outside it (a user named Jürgen-Ωμέγα has a profile folder no code page holds).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace kalvex {

inline std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The environment variable's value; nothing when it is not set.
inline std::optional<std::string> environmentText(const char* name) {
#ifdef _WIN32
  const std::wstring wideName(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (value == nullptr) return std::nullopt;
  const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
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
