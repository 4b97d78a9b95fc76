#pragma once

// Documents checked against kalvex-bench's own JSON Schemas (results/schema), which are built
// into the program. The checker knows the keywords those schemas use: type, const, enum,
// required, properties, additionalProperties, items, minItems, minimum, maximum, pattern,
// oneOf and $ref within the schema; the others (title, description, ...) only describe. An
// "integer" is a number written without a point or an exponent, of at most 64 bits.
#include <string>

#include <nlohmann/json.hpp>

namespace kalvex {

// The schema built into the program for this schema name and version; null when there is none.
const nlohmann::json* builtInSchema(const std::string& name, int version);

// The first way the document breaks the schema, as one line ("at /results/0/threads: 0 is
// less than the minimum 1"); empty when it keeps to it.
std::string schemaFault(const nlohmann::json& schema, const nlohmann::json& document);

}  // namespace kalvex
