#include "text/quoting.h"

namespace kalvex {

namespace {

// One byte as a message shows it: itself, or written out when it is a control character.
std::string shownByte(char c) {
  static const char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) return std::string(1, c);
  if (c == '\n') return "\\n";
  if (c == '\t') return "\\t";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

}  // namespace

std::string escapeControls(const std::string& text) {
  std::string out;
  for (char c : text) out += shownByte(c);
  return out;
}

std::string quoteArgument(const std::string& text) {
  constexpr std::size_t kShown = 40;  // characters of the quote, escapes included
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string piece = shownByte(text[i]);
    if (shown.size() + piece.size() > kShown) return "\"" + shown + "...\"";
    shown += piece;
  }
  return "\"" + shown + "\"";
}

std::string oneShortLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  constexpr std::size_t kLongest = 200;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return escapeControls(text);
}

std::string quotePath(const std::string& path) {
  std::string quoted(1, '"');
  quoted += escapeControls(path);
  quoted += '"';
  return quoted;
}

}  // namespace kalvex
