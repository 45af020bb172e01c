#pragma once
// The JSON document model and our writers.
//
// Objects keep their members in insertion order, so records built in field
// order are written in field order. The pretty form (project files) sorts
// keys at every level instead.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "shell/result.h"

namespace nabrisk {

using Json = nlohmann::ordered_json;

// Compact JSON, members in insertion order.
std::string to_compact_json(const Json& value);

// Two-space indented JSON with keys sorted as UTF-8 byte strings at every
// level, "[]"/"{}" for empties and no final newline.
std::string to_pretty_json(const Json& value);

// The shortest decimal text that reads back to the same double; whole
// numbers keep ".0", non-finite values are "null".
std::string format_f64(double value);

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// Reads one JSON value; whitespace around it is allowed, anything else after
// it is an error. A key given twice keeps its last value. Errors read
// "<message> at line L column C"; a UTF-8 byte-order mark is refused at
// line 1 column 1. Arrays and objects nest at most 127 deep ("recursion
// limit exceeded at line L column C"). The text must already be valid UTF-8.
Result<Json> parse_json(std::string_view text);

// The same value with every object's members sorted by key.
Json sorted_keys(const Json& value);
// The same, taking the value apart instead of copying it (much faster for
// large values that are no longer needed).
Json sorted_keys(Json&& value);

}  // namespace nabrisk
