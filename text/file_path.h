#pragma once

// Paths as the program carries them: UTF-8 text, on Windows too, where std::filesystem would
// otherwise read a narrow string in the ANSI code page and lose every letter outside it.
#include <filesystem>
#include <string>

namespace kalvex {

inline std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kalvex
