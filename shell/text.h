#pragma once
// Small text helpers shared by every subsystem.
#include <optional>
#include <string>
#include <string_view>

namespace nabrisk {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 passes through; every maximal invalid subsequence becomes one
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text in double quotes with quote, backslash, \n, \r, \t, \0 and other
// control characters escaped (as in a debug print of a string).
std::string debug_quoted(std::string_view text);

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int errnum);

// A decimal floating-point number making up the whole text: optional sign,
// digits with an optional fraction and exponent, or inf / infinity / nan in
// any letter case. Nothing else, no white space.
std::optional<double> parse_decimal_float(std::string_view text);

// ASCII white space trimmed at both ends (space, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view text);

}  // namespace nabrisk
