#include "results/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kalvex {

void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) text_.push_back(',');
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  text_.push_back(bracket);
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  text_.push_back(bracket);
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::membersOf(const std::string& objectText) {
  if (objectText.size() <= 2) return *this;  // "{}"
  separate();
  text_.append(objectText, 1, objectText.size() - 2);
  return *this;
}

namespace {

// The length of the UTF-8 sequence that starts at text[i], 2 to 4; 0 when none does (a stray
// continuation byte, a cut-off or overlong sequence, a surrogate, past U+10FFFF).
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
  }
  if (lead == 0xE0 && at(1) < 0xA0) return 0;  // overlong
  if (lead == 0xED && at(1) >= 0xA0) return 0;  // a surrogate
  if (lead == 0xF0 && at(1) < 0x90) return 0;  // overlong
  if (lead == 0xF4 && at(1) >= 0x90) return 0;  // past U+10FFFF
  return length;
}

}  // namespace

JsonWriter& JsonWriter::key(const std::string& name) {
  value(name);
  text_.push_back(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
  separate();
  text_.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': text_ += "\\\""; break;
      case '\\': text_ += "\\\\"; break;
      case '\n': text_ += "\\n"; break;
      case '\r': text_ += "\\r"; break;
      case '\t': text_ += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          text_ += escape;
        } else if (c >= 0x80) {
          // JSON is UTF-8: a byte that starts no valid sequence (a label from a Latin-1
          // terminal, say) is written as U+FFFD, the replacement character.
          const std::size_t length = utf8SequenceLength(text, i);
          if (length == 0) {
            text_ += "\\ufffd";
            ++i;
          } else {
            text_.append(text, i, length);
            i += length;
          }
          continue;
        } else {
          text_.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  text_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
  separate();
  text_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  if (!std::isfinite(number)) return null();
  separate();
  // The shortest text that reads back as the same double, in no locale: 268040 rather than
  // 2.6804e+05, so that a whole number of nanoseconds reads as the integer it is.
  char digits[32];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  text_.append(digits, end.ptr);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  text_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  text_ += "null";
  return *this;
}

JsonWriter& JsonWriter::values(const std::vector<std::uint64_t>& numbers) {
  beginArray();
  for (std::uint64_t n : numbers) value(n);
  return endArray();
}

}  // namespace kalvex
