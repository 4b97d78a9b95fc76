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

JsonWriter& JsonWriter::key(const std::string& name) {
  value(name);
  text_.push_back(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
  separate();
  text_.push_back('"');
  for (unsigned char c : text) {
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
        } else {
          text_.push_back(static_cast<char>(c));
        }
    }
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
