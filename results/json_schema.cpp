/*
 * Checks a JSON document against a JSON Schema and returns the first fault as text, or an empty
 * string when there is none. schemaFault builds a Checker over the schema's root; its check calls
 * itself for references, members, items and alternatives and passes the first fault straight up,
 * except among alternatives, which are all tried. A schema object's keywords are cached by its
 * address, and a chain of Where records on the call stack tells where the value is. builtInSchema
 * stands apart: it finds a schema built into the program by name and version.
 */
#include "results/json_schema.h"

#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kalvex {

// The schemas' texts, with their names and versions: generated from cli/schema at build time.
struct BuiltInSchemaText {
  const char* name;
  int version;
  const char* text;
};
extern const BuiltInSchemaText kBuiltInSchemas[];
// The array is declared without its size, so sizeof cannot give its length here and the count
// comes separately.
extern const std::size_t kBuiltInSchemaCount;

const nlohmann::json* builtInSchema(const std::string& name, int version) {
  // Parsed once, on the first call. The map is const and lives until the program ends, so the
  // pointers handed out stay valid and the same schema keeps the same address.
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
  // A text of 40 bytes stays whole; one of 41 becomes its first 37 and three dots, 40 again.
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// Stricter than JSON Schema, which also counts 2.0 as an integer: kalvex-bench writes its
// integers without a point or an exponent, and one past 64 bits could not be read as one.
bool isInteger(const json& v) { return v.is_number_integer(); }

// An integer also passes as "number", while 2.0 passes as "number" only. A type name not listed
// here matches no value.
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
  // "0" passes, but "07" is refused for its leading zero and the empty text for having no digit.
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
  // On a text shorter than the prefix, substr gives what there is, so the comparison fails without
  // throwing. Past this line the text has at least the prefix's 8 characters, which the next
  // substr needs.
  if (s.substr(0, dynamic.size()) != dynamic) return false;
  const std::string_view chunks = s.substr(dynamic.size());
  // "dynamic:16" leaves "16" and passes; "dynamic:" leaves an empty text and "dynamic:0" a zero,
  // both refused.
  return isWholeNumberText(chunks) && chunks != "0";
}

// ^[a-z][a-z0-9]*(-[a-z0-9]+)*$
bool isCodeText(std::string_view s) {
  if (s.empty() || !isLower(s[0]) || s.back() == '-') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    // A hyphen may not follow another: "a--b" fails at index 2. Starting from 1 keeps s[i - 1]
    // inside the text.
    if (c == '-' ? s[i - 1] == '-' : !(isLower(c) || isDigit(c))) return false;
  }
  return true;
}

// ^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$
bool isUtcTimeText(std::string_view s) {
  // A 0 here stands for any digit, and other characters for themselves. Only the form is checked,
  // as in the pattern: a month of 13 passes.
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
  // The keys must equal the schemas' pattern texts character for character. A schema with a new
  // pattern needs an entry here, or the strings it applies to are reported as faults.
  static const std::map<std::string, TextCheck, std::less<>> checks = {
      {"^(0|[1-9][0-9]*)$", isWholeNumberText},
      {"^(static|dynamic:[1-9][0-9]*)$", isScheduleText},
      {"^[a-z][a-z0-9]*(-[a-z0-9]+)*$", isCodeText},
      {"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$", isUtcTimeText},
  };
  const auto found = checks.find(pattern);
  return found == checks.end() ? nullptr : found->second;
}

// Where a value is in the document, kept as a chain up to the root and spelt out ("/results/0")
// only for a fault: a million repetitions make no million path strings.
struct Where {
  // Points to a record in a caller's frame, so a Where must not outlive the check it was made for.
  const Where* parent = nullptr;
  const std::string* key = nullptr;  // in an object; else the index in an array
  std::size_t index = 0;
  std::string text() const {
    if (parent == nullptr) return "";
    return parent->text() + "/" + (key != nullptr ? *key : std::to_string(index));
  }
};

// A schema object's keywords, looked up once: each value of a long array is checked against
// the same few.
struct Keywords {
  // These point into the schema itself, which must stay in place and unchanged; null means that
  // the keyword is absent.
  const json* ref = nullptr;
  const json* type = nullptr;
  const json* constant = nullptr;
  const json* options = nullptr;  // enum
  const json* minimum = nullptr;
  const json* maximum = nullptr;
  const json* pattern = nullptr;
  TextCheck patternCheck = nullptr;
  const json* required = nullptr;
  const json* properties = nullptr;
  const json* additional = nullptr;
  const json* minItems = nullptr;
  const json* items = nullptr;
  const json* oneOf = nullptr;
};

class Checker {
 public:
  explicit Checker(const json& root) : root_(root) {}

  // The first fault of `value` at `where` against `schema`; empty when none.
  std::string check(const json& schema, const json& value, const Where& where) {
    if (schema.is_boolean()) return schema.get<bool>() ? "" : at(where) + "is not allowed";
    // The reference survives the recursive calls below although they add to the cache: an
    // unordered_map keeps its elements in place when it rehashes.
    const Keywords& k = keywordsOf(schema);
    if (k.ref != nullptr) {
      const std::string& pointer = k.ref->get_ref<const std::string&>();
      // substr drops the "#", so "#/a/b" becomes the pointer "/a/b", looked up from the root and
      // not from this schema. Keywords beside the reference are still checked afterwards.
      if (std::string fault = check(root_.at(json::json_pointer(pointer.substr(1))), value, where); !fault.empty()) {
        return fault;
      }
    }
    if (k.type != nullptr) {
      bool ok = false;
      if (k.type->is_string()) {
        ok = hasType(value, k.type->get_ref<const std::string&>());
      } else {
        for (const json& t : *k.type) ok = ok || hasType(value, t.get_ref<const std::string&>());
      }
      if (!ok) return at(where) + shortText(value) + " is not of type " + k.type->dump();
    }
    if (k.constant != nullptr && value != *k.constant) return at(where) + shortText(value) + " is not " + k.constant->dump();
    if (k.options != nullptr) {
      bool found = false;
      for (const json& option : *k.options) found = found || option == value;
      if (!found) return at(where) + shortText(value) + " is not one of " + k.options->dump();
    }
    // The limits are inclusive and bind numbers only: a string passes a schema that has just a
    // minimum, so refusing it is left to "type".
    if (value.is_number()) {
      if (k.minimum != nullptr && numberOf(value) < numberOf(*k.minimum)) {
        return at(where) + shortText(value) + " is less than the minimum " + k.minimum->dump();
      }
      if (k.maximum != nullptr && numberOf(value) > numberOf(*k.maximum)) {
        return at(where) + shortText(value) + " is more than the maximum " + k.maximum->dump();
      }
    }
    if (value.is_string() && k.pattern != nullptr) {
      if (k.patternCheck == nullptr) {
        return at(where) + "the schema's pattern " + k.pattern->dump() + " is not one this program checks";
      }
      if (!k.patternCheck(value.get_ref<const std::string&>())) {
        return at(where) + shortText(value) + " does not match " + k.pattern->dump();
      }
    }
    if (value.is_object()) {
      if (std::string fault = checkObject(k, value, where); !fault.empty()) return fault;
    }
    if (value.is_array()) {
      if (k.minItems != nullptr && value.size() < k.minItems->get<std::size_t>()) {
        return at(where) + "has fewer than " + k.minItems->dump() + " items";
      }
      if (k.items != nullptr) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (std::string fault = check(*k.items, value[i], Where{&where, nullptr, i}); !fault.empty()) return fault;
        }
      }
    }
    // Exactly one form must match, so the loop goes on after a match to find a second. When none
    // matches, the first form's fault is the one reported.
    if (k.oneOf != nullptr) {
      std::size_t matching = 0;
      std::string firstFault;
      for (const json& option : *k.oneOf) {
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
  static std::string at(const Where& where) {
    const std::string path = where.text();
    return "at " + (path.empty() ? "/" : path) + ": ";
  }

  const Keywords& keywordsOf(const json& schema) {
    // A new entry starts with null pointers and is filled below; a later visit to the same schema
    // object returns here.
    const auto [found, made] = keywords_.try_emplace(&schema);
    if (!made) return found->second;
    Keywords& k = found->second;
    auto find = [&](const char* name) -> const json* {
      const auto it = schema.find(name);
      return it == schema.end() ? nullptr : &*it;
    };
    // A keyword not in this table is ignored without a fault. A new one needs a field in Keywords,
    // a row here and its test in check or checkObject.
    static constexpr std::pair<const json* Keywords::*, const char*> kNames[] = {
        {&Keywords::ref, "$ref"},           {&Keywords::type, "type"},
        {&Keywords::constant, "const"},     {&Keywords::options, "enum"},
        {&Keywords::minimum, "minimum"},    {&Keywords::maximum, "maximum"},
        {&Keywords::pattern, "pattern"},    {&Keywords::required, "required"},
        {&Keywords::properties, "properties"}, {&Keywords::additional, "additionalProperties"},
        {&Keywords::minItems, "minItems"},  {&Keywords::items, "items"},
        {&Keywords::oneOf, "oneOf"}};
    for (const auto& [member, name] : kNames) k.*member = find(name);
    if (k.pattern != nullptr) k.patternCheck = checkOfPattern(k.pattern->get<std::string>());
    return k;
  }

  std::string checkObject(const Keywords& k, const json& value, const Where& where) {
    // Comes before the members' own checks, so a missing member is reported ahead of a faulty one.
    if (k.required != nullptr) {
      for (const json& name : *k.required) {
        if (!value.contains(name.get_ref<const std::string&>())) {
          return at(where) + "the member " + name.dump() + " is missing";
        }
      }
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
      const std::string& name = member.key();
      const Where inside{&where, &name};
      const json* property = nullptr;
      if (k.properties != nullptr) {
        if (const auto it = k.properties->find(name); it != k.properties->end()) property = &*it;
      }
      if (property != nullptr) {
        if (std::string fault = check(*property, *member, inside); !fault.empty()) return fault;
      } else if (k.additional != nullptr) {
        // False is caught here, before check would refuse it, so that the message can name the
        // member and give the object's place.
        if (k.additional->is_boolean() && !k.additional->get<bool>()) {
          return at(where) + "the member " + json(name).dump() + " is not expected";
        }
        if (std::string fault = check(*k.additional, *member, inside); !fault.empty()) return fault;
      }
    }
    return "";
  }

  const json& root_;
  std::unordered_map<const json*, Keywords> keywords_;
};

}  // namespace

// The schema is passed twice: as the root that references start from and as the schema of the
// whole document. The cache lasts for this one call.
std::string schemaFault(const nlohmann::json& schema, const nlohmann::json& document) {
  return Checker(schema).check(schema, document, Where{});
}

}  // namespace kalvex
