#include "results/json_schema.h"

#include <cmath>
#include <map>
#include <string_view>
#include <utility>

namespace kalvex {

// The schemas' texts, with their names and versions: generated from cli/schema at build time.
struct BuiltInSchemaText {
  const char* name;
  int version;
  const char* text;
};
extern const BuiltInSchemaText kBuiltInSchemas[];
extern const std::size_t kBuiltInSchemaCount;

const nlohmann::json* builtInSchema(const std::string& name, int version) {
  static const auto schemas = [] {
    std::map<std::pair<std::string, int>, nlohmann::json> parsed;
    for (std::size_t i = 0; i < kBuiltInSchemaCount; ++i) {
      parsed.emplace(std::pair{std::string(kBuiltInSchemas[i].name), kBuiltInSchemas[i].version},
                     nlohmann::json::parse(kBuiltInSchemas[i].text));
    }
    return parsed;
  }();
  const auto found = schemas.find({name, version});
  return found == schemas.end() ? nullptr : &found->second;
}

namespace {

using nlohmann::json;

std::string shortText(const json& value) {
  std::string text = value.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// Stricter than JSON Schema, which also counts 2.0 as an integer: kalvex-bench writes its
// integers without a point or an exponent, and one past 64 bits could not be read as one.
bool isInteger(const json& v) { return v.is_number_integer(); }

bool hasType(const json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "integer") return isInteger(v);
  if (type == "number") return v.is_number();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  return false;
}

double numberOf(const json& v) { return v.get<double>(); }

// The schemas' patterns, each a plain loop over the text: a general regular expression engine
// recurses once a character, and a total of a million digits would run the stack out.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// ^(0|[1-9][0-9]*)$
bool isWholeNumberText(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// ^(static|dynamic:[1-9][0-9]*)$
bool isScheduleText(std::string_view s) {
  constexpr std::string_view dynamic = "dynamic:";
  if (s == "static") return true;
  if (s.substr(0, dynamic.size()) != dynamic) return false;
  const std::string_view chunks = s.substr(dynamic.size());
  return isWholeNumberText(chunks) && chunks != "0";
}

// ^[a-z][a-z0-9]*(-[a-z0-9]+)*$
bool isCodeText(std::string_view s) {
  if (s.empty() || !isLower(s[0]) || s.back() == '-') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '-' ? s[i - 1] == '-' : !(isLower(c) || isDigit(c))) return false;
  }
  return true;
}

// ^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$
bool isUtcTimeText(std::string_view s) {
  constexpr std::string_view shape = "0000-00-00T00:00:00Z";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == '0' ? !isDigit(s[i]) : s[i] != shape[i]) return false;
  }
  return true;
}

using TextCheck = bool (*)(std::string_view);

// The check of a pattern the schemas use; nothing for one this program does not know.
TextCheck checkOfPattern(const std::string& pattern) {
  static const std::map<std::string, TextCheck, std::less<>> checks = {
      {"^(0|[1-9][0-9]*)$", isWholeNumberText},
      {"^(static|dynamic:[1-9][0-9]*)$", isScheduleText},
      {"^[a-z][a-z0-9]*(-[a-z0-9]+)*$", isCodeText},
      {"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$", isUtcTimeText},
  };
  const auto found = checks.find(pattern);
  return found == checks.end() ? nullptr : found->second;
}

class Checker {
 public:
  explicit Checker(const json& root) : root_(root) {}

  // The first fault of `value` at `where` against `schema`; empty when none.
  std::string check(const json& schema, const json& value, const std::string& where) const {
    if (schema.is_boolean()) return schema.get<bool>() ? "" : at(where) + "is not allowed";
    if (const auto ref = schema.find("$ref"); ref != schema.end()) {
      const std::string& pointer = ref->get_ref<const std::string&>();
      if (std::string fault = check(root_.at(json::json_pointer(pointer.substr(1))), value, where); !fault.empty()) {
        return fault;
      }
    }
    if (const auto type = schema.find("type"); type != schema.end()) {
      bool ok = false;
      if (type->is_string()) {
        ok = hasType(value, type->get<std::string>());
      } else {
        for (const json& t : *type) ok = ok || hasType(value, t.get<std::string>());
      }
      if (!ok) return at(where) + shortText(value) + " is not of type " + type->dump();
    }
    if (const auto c = schema.find("const"); c != schema.end() && value != *c) {
      return at(where) + shortText(value) + " is not " + c->dump();
    }
    if (const auto e = schema.find("enum"); e != schema.end()) {
      bool found = false;
      for (const json& option : *e) found = found || option == value;
      if (!found) return at(where) + shortText(value) + " is not one of " + e->dump();
    }
    if (value.is_number()) {
      if (const auto m = schema.find("minimum"); m != schema.end() && numberOf(value) < numberOf(*m)) {
        return at(where) + shortText(value) + " is less than the minimum " + m->dump();
      }
      if (const auto m = schema.find("maximum"); m != schema.end() && numberOf(value) > numberOf(*m)) {
        return at(where) + shortText(value) + " is more than the maximum " + m->dump();
      }
    }
    if (value.is_string()) {
      if (const auto p = schema.find("pattern"); p != schema.end()) {
        const TextCheck matches = checkOfPattern(p->get_ref<const std::string&>());
        if (matches == nullptr) return at(where) + "the schema's pattern " + p->dump() + " is not one this program checks";
        if (!matches(value.get_ref<const std::string&>())) {
          return at(where) + shortText(value) + " does not match " + p->dump();
        }
      }
    }
    if (value.is_object()) {
      if (std::string fault = checkObject(schema, value, where); !fault.empty()) return fault;
    }
    if (value.is_array()) {
      if (const auto m = schema.find("minItems"); m != schema.end() && value.size() < m->get<std::size_t>()) {
        return at(where) + "has fewer than " + m->dump() + " items";
      }
      if (const auto items = schema.find("items"); items != schema.end()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (std::string fault = check(*items, value[i], where + "/" + std::to_string(i)); !fault.empty()) return fault;
        }
      }
    }
    if (const auto one = schema.find("oneOf"); one != schema.end()) {
      std::size_t matching = 0;
      std::string firstFault;
      for (const json& option : *one) {
        std::string fault = check(option, value, where);
        if (fault.empty()) {
          ++matching;
        } else if (firstFault.empty()) {
          firstFault = fault;
        }
      }
      if (matching == 0) return firstFault;
      if (matching > 1) return at(where) + "matches more than one of its forms";
    }
    return "";
  }

 private:
  static std::string at(const std::string& where) { return "at " + (where.empty() ? "/" : where) + ": "; }

  std::string checkObject(const json& schema, const json& value, const std::string& where) const {
    if (const auto required = schema.find("required"); required != schema.end()) {
      for (const json& name : *required) {
        if (!value.contains(name.get<std::string>())) return at(where) + "the member " + name.dump() + " is missing";
      }
    }
    const auto properties = schema.find("properties");
    const auto additional = schema.find("additionalProperties");
    for (const auto& [name, member] : value.items()) {
      const std::string inside = where + "/" + name;
      if (properties != schema.end() && properties->contains(name)) {
        if (std::string fault = check(properties->at(name), member, inside); !fault.empty()) return fault;
      } else if (additional != schema.end()) {
        if (additional->is_boolean() && !additional->get<bool>()) {
          return at(where) + "the member " + json(name).dump() + " is not expected";
        }
        if (std::string fault = check(*additional, member, inside); !fault.empty()) return fault;
      }
    }
    return "";
  }

  const json& root_;
};

}  // namespace

std::string schemaFault(const nlohmann::json& schema, const nlohmann::json& document) {
  return Checker(schema).check(schema, document, "");
}

}  // namespace kalvex
