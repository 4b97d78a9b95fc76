#include "text/quoting.h"

namespace kalvex {

namespace {

const char kHex[] = "0123456789abcdef";

// The character at text[i] as a message shows it, i moved past it: itself, or written out when
// it is a control character: C0 and DEL as "\n", "\t" or "\x1b", C1 (U+0080 to U+009F, which
// some terminals obey too) as "\u009b".
std::string shownAt(const std::string& text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i++]);
  if (byte == 0xC2 && i < text.size()) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (next >= 0x80 && next <= 0x9F) {
      ++i;
      return std::string("\\u00") + kHex[next >> 4] + kHex[next & 0xF];
    }
  }
  if (byte >= 0x20 && byte != 0x7F) return std::string(1, static_cast<char>(byte));
  if (byte == '\n') return "\\n";
  if (byte == '\t') return "\\t";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

}  // namespace

std::string escapeControls(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) out += shownAt(text, i);
  return out;
}

std::string quoteArgument(const std::string& text) {
  constexpr std::size_t kShown = 40;  // characters of the quote, escapes included
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const std::string piece = shownAt(text, i);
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
