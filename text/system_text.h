#pragma once

// Text from the system as the program carries it: UTF-8, on Windows too, where std::filesystem
// would read a narrow string in the ANSI code page and getenv answers in it, losing every
// letter outside it (a user named Jürgen-Ωμέγα has a profile folder no code page holds).
#include <filesystem>
#include <optional>
#include <string>

namespace kalvex {

inline std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The environment variable's value; nothing when it is not set.
std::optional<std::string> environmentText(const char* name);

}  // namespace kalvex
