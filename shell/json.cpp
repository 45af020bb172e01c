/*
 * Serializes and parses JSON values of the nlohmann ordered_json model. The compact writer keeps
 * members in insertion order, while the pretty writer sorts each object's members by key as it
 * writes. Both writers hand numbers to append_number/append_f64 and strings to append_json_string.
 * parse_json runs a bracket-depth prescan before the library parse, so deep nesting is refused
 * with a positioned message, and it rewrites library errors into "<message> at line L column C".
 * sorted_keys returns a key-sorted copy, or reorders a value it may take apart.
 */
#include "shell/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace nabrisk {
namespace {

// Takes the shortest digits std::to_chars gives in scientific form, then places the decimal point
// by kk, the count of digits before it. For example, 1234.5 arrives as "1.2345e+03", which gives
// digits "12345" and kk 4, and it leaves as "1234.5".
void append_f64(std::string& out, double value) {
    // NaN and infinities have no JSON spelling, so they are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Zero is written directly and keeps its sign, so -0.0 gives "-0.0".
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits, then laid out the way ryu's pretty form
    // does (plain notation for moderate exponents, "1e16"/"1.5e-7" beyond).
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view s(sci, static_cast<size_t>(r.ptr - sci));
    // The sign is written at once and stripped, so the text below starts with the first digit.
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    // Scientific output always has an exponent, so e_pos is found; the digits before it are
    // gathered without the point.
    const size_t e_pos = s.find('e');
    char digit_buf[24];
    size_t length = 0;
    for (char c : s.substr(0, e_pos))
        if (c != '.') digit_buf[length++] = c;
    const std::string_view digits(digit_buf, length);
    int exp10 = 0;
    std::string_view exp_text = s.substr(e_pos + 1);
    // from_chars accepts a leading minus but not a plus, so "+03" is trimmed to "03" first.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    const int kk = exp10 + 1;  // position of the decimal point after the first digit
    // k is how many zeros the digits fall short of the decimal point. For example, 100.0 arrives
    // as "1e+02", so length is 1, kk is 3 and k is 2.
    const int k = kk - static_cast<int>(length);
    // Whole numbers of up to 16 digits print in full with ".0"; for 100.0 the digit "1" is padded
    // with k = 2 zeros into "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        char exp_buf[8];
        auto e = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, kk - 1);
        out.append(exp_buf, e.ptr);
    }
}

// Unsigned is tested first because nlohmann also reports unsigned values as integers, and reading
// them as int64 would wrap values above INT64_MAX.
void append_number(std::string& out, const Json& v) {
    char buf[32];
    if (v.is_number_unsigned()) {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out.append(buf, r.ptr);
    } else if (v.is_number_integer()) {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out.append(buf, r.ptr);
    } else {
        append_f64(out, v.get<double>());
    }
}

// Writes with no whitespace and objects in their stored insertion order; discarded and binary
// values have no JSON text and become null.
void write_compact(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::string:
            append_json_string(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            append_number(out, v);
            break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                write_compact(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, e] : v.items()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                write_compact(out, e);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
            out += "null";
            break;
    }
}

// Two spaces per nesting level.
void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// Each array element and object member goes on its own line one level deeper, with the closing
// bracket back at `level`. Object members are sorted here, on output, rather than in the value,
// and scalars fall through to write_compact.
void write_pretty(std::string& out, const Json& v, int level) {
    if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        size_t i = 0;
        for (const auto& e : v) {
            indent(out, level + 1);
            write_pretty(out, e, level + 1);
            if (++i < v.size()) out += ',';
            out += '\n';
        }
        indent(out, level);
        out += ']';
    } else if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        // Small objects (nearly all) sort their members on the stack.
        using Member = const Json::object_t::value_type*;
        // Pointers to members are sorted, not copies. Up to 16 fit the stack array; a 20-member
        // object switches to the heap vector, sized to 20.
        Member small[16];
        std::vector<Member> large;
        Member* members = small;
        if (v.size() > std::size(small)) {
            large.resize(v.size());
            members = large.data();
        }
        size_t count = 0;
        for (const auto& m : v.get_ref<const Json::object_t&>()) members[count++] = &m;
        // std::string's < compares bytes as unsigned char, which gives UTF-8 byte order. Keys are
        // unique within an object, so the unstable sort still yields one order.
        std::sort(members, members + count, [](Member a, Member b) { return a->first < b->first; });
        out += "{\n";
        for (size_t i = 0; i < count; ++i) {
            indent(out, level + 1);
            append_json_string(out, members[i]->first);
            out += ": ";
            write_pretty(out, members[i]->second, level + 1);
            if (i + 1 < count) out += ',';
            out += '\n';
        }
        indent(out, level);
        out += '}';
    } else {
        write_compact(out, v);
    }
}

// Values nest at most this deep: everything that handles a value later
// (sorting, writing) walks it recursively, and a small file of brackets
// would otherwise overflow the stack.
constexpr int kMaxDepth = 128;

// Thrown from the parse callback to stop the library parse as soon as nesting reaches kMaxDepth.
struct TooDeep {};

// "recursion limit exceeded at line L column C" for the first opening
// bracket at depth kMaxDepth, if any (strings skipped).
std::optional<std::string> first_too_deep(std::string_view text) {
    // A single pass that only tracks strings and brackets, so it runs on text that may not parse.
    // Escapes are followed, so a quote after a backslash stays inside its string.
    int depth = 0;
    size_t line = 1, line_start = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            // Lines count from 1, and columns count bytes from the last newline.
            case '\n': ++line, line_start = i + 1; break;
            // A stray closer never drives the depth below zero.
            case ']': case '}': depth = depth > 0 ? depth - 1 : 0; break;
            case '[': case '{':
                if (++depth >= kMaxDepth)
                    return "recursion limit exceeded at line " + std::to_string(line) + " column " +
                           std::to_string(i - line_start + 1);
                break;
            default: break;
        }
    }
    return std::nullopt;
}

}  // namespace

// Copies bytes that need no escape in runs and flushes the pending run only when an escape is
// written. Bytes of 0x80 and up pass through as they are, so multi-byte UTF-8 stays whole.
void append_json_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the pending run of bytes that need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        const char* esc = nullptr;
        char uesc[7];
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\t': esc = "\\t"; break;
            case '\n': esc = "\\n"; break;
            case '\f': esc = "\\f"; break;
            case '\r': esc = "\\r"; break;
            default:
                if (c < 0x20) {
                    uesc[0] = '\\', uesc[1] = 'u', uesc[2] = '0', uesc[3] = '0';
                    uesc[4] = hex[c >> 4], uesc[5] = hex[c & 15], uesc[6] = 0;
                    esc = uesc;
                }
        }
        if (esc) {
            // The run before this byte is flushed first, then the escape is written, and the next
            // run starts after the byte.
            out.append(text.data() + run, i - run);
            out += esc;
            run = i + 1;
        }
    }
    // Flushes the final run, which is the whole text when nothing needed escaping.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

std::string to_compact_json(const Json& value) {
    std::string out;
    // An initial capacity, so small values are built without repeated growth.
    out.reserve(128);
    write_compact(out, value);
    return out;
}

std::string to_pretty_json(const Json& value) {
    std::string out;
    out.reserve(128);
    write_pretty(out, value, 0);
    return out;
}

Result<Json> parse_json(std::string_view text) {
    // The UTF-8 byte-order mark is refused here, before the library sees the text.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        return err("expected value at line 1 column 1");
    auto deep = first_too_deep(text);
    try {
        // With no bracket too deep, the library's result or its parse error is the answer.
        if (!deep) return Json::parse(text.begin(), text.end());
        // Read with a depth check, so that a syntax error before the bracket
        // that nests too deep is still the one reported.
        Json prefix = Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t event, Json&) {
            if ((event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start) &&
                depth + 1 >= kMaxDepth)
                throw TooDeep{};
            return true;
        });
        (void)prefix;
        // If the parse finishes without the callback firing, the prescan's error still stands.
        return err(*deep);
    } catch (const TooDeep&) {
        return err(*deep);
    } catch (const Json::parse_error& e) {
        // nlohmann: "[json.exception.parse_error.N] parse error at line L, column C: MESSAGE"
        std::string what = e.what();
        std::string message = what;
        std::string line = "1", column = "1";
        auto at = what.find(" at line ");
        auto colon = what.find(": ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && colon != std::string::npos) {
            std::string pos = what.substr(at + 9, colon - at - 9);  // "L, column C"
            auto comma = pos.find(", column ");
            if (comma != std::string::npos) {
                line = pos.substr(0, comma);
                column = pos.substr(comma + 9);
            }
            message = what.substr(colon + 2);
        } else if (auto bracket = what.find("] "); bracket != std::string::npos) {
            message = what.substr(bracket + 2);
        }
        return err(message + " at line " + line + " column " + column);
    } catch (const Json::exception& e) {
        return err(e.what());
    }
}

// Builds a new value: arrays element by element, objects from their members sorted through
// pointers and inserted in that order, and scalars copied.
Json sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& e : value) out.push_back(sorted_keys(e));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<const Json::object_t::value_type*> members;
    for (const auto& m : value.get_ref<const Json::object_t&>()) members.push_back(&m);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    Json out = Json::object();
    // Keys are unique, so each operator[] adds one new member at the end, which keeps the sorted
    // order.
    for (auto* m : members) out[m->first] = sorted_keys(m->second);
    return out;
}

// Reorders in place where it can: arrays keep their storage, and an object whose keys are already
// in order only has its values recursed into.
Json sorted_keys(Json&& value) {
    if (value.is_array()) {
        for (auto& e : value) e = sorted_keys(std::move(e));
        return std::move(value);
    }
    if (!value.is_object()) return std::move(value);
    auto& members = value.get_ref<Json::object_t&>();
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Text written by to_pretty_json is already in key order at every level, so loading it takes
    // this path and rebuilds no object.
    if (std::is_sorted(members.begin(), members.end(), by_key)) {
        for (auto& m : members) m.second = sorted_keys(std::move(m.second));
        return std::move(value);
    }
    // The members' keys are const, so rebuild the object in key order.
    std::vector<std::pair<std::string, Json>> sorted;
    sorted.reserve(members.size());
    // Keys are copied because they cannot be moved out; values are moved and sorted recursively
    // before the members are reordered.
    for (auto& m : members) sorted.emplace_back(m.first, sorted_keys(std::move(m.second)));
    std::sort(sorted.begin(), sorted.end(), by_key);
    Json out = Json::object();
    auto& out_members = out.get_ref<Json::object_t&>();
    out_members.reserve(sorted.size());
    // Keys are unique already: append without the map's per-key search.
    for (auto& [key, member] : sorted) out_members.emplace_back(std::move(key), std::move(member));
    return out;
}

}  // namespace nabrisk
