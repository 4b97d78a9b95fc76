#pragma once

// Text from outside (an argument, a file's name, a library's message) as a message shows it:
// on one line, its control characters written out, so that it can neither break the line nor
// drive the terminal.
#include <string>

namespace kalvex {

// The text with its control characters written out ("\n", "\t", "\x1b").
std::string escapeControls(const std::string& text);
// The text as a message quotes it: in double quotes, its control characters escaped, cut to
// 40 characters and "...".
std::string quoteArgument(const std::string& text);
// A message from elsewhere (CLI11's, a parser's) as one line of at most 200 characters, so that
// no long argument is echoed in full, its control characters escaped.
std::string oneShortLine(std::string text);
// A file's name as a message quotes it: in double quotes, its control characters escaped, whole.
std::string quotePath(const std::string& path);

}  // namespace kalvex
