#pragma once

// A small writer of JSON text: commas and escapes are its business, the layout the caller's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvex {

class JsonWriter {
 public:
  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  JsonWriter& key(const std::string& name);
  JsonWriter& value(const std::string& text);
  JsonWriter& value(const char* text) { return value(std::string(text)); }
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
  JsonWriter& value(double number);  // the shortest text that reads back exactly; null when not finite
  JsonWriter& value(bool flag);
  JsonWriter& null();
  JsonWriter& values(const std::vector<std::uint64_t>& numbers);  // an array of them
  // The value, or null when there is none.
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // The members of an object another writer wrote (its text, braces included), here.
  JsonWriter& membersOf(const std::string& objectText);
  // A member: key(name).value(v).
  template <class T>
  JsonWriter& field(const std::string& name, const T& v) {
    return key(name).value(v);
  }
  const std::string& text() const { return text_; }

 private:
  void separate();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  std::string text_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace kalvex
