/*
 * Reads typed arguments out of a command's JSON payload. Each accessor except optional_text first
 * asks member, which refuses a bytes payload, a non-object payload or a missing key. It then
 * checks the JSON kind and builds the reason from describe_unexpected: a wrong kind of value is an
 * invalid type, and a right kind that is out of range is an invalid value. Args keeps only a view
 * of the command name and a reference to the payload, so both must outlive it.
 */
#include "shell/args.h"

#include "shell/text.h"

namespace nabrisk {

// Names the JSON kind and, for scalars, the value itself; a string goes through debug_quoted, so x
// is shown as string "x".
std::string describe_unexpected(const Json& found) {
    switch (found.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_f64(found.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quoted(found.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown";
    }
}

namespace {

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

}  // namespace

Error Args::refuse(std::string_view key, const std::string& reason) const {
    return err("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
}

Result<const Json*> Args::member(std::string_view key) const {
    if (bytes_payload_)
        return refuse(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    if (payload_.is_object()) {
        auto it = payload_.find(key);
        if (it != payload_.end()) return &*it;
    }
    return refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<std::string> Args::text(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::move(m).take_error();
    if (!(*m)->is_string()) return refuse(key, invalid_type(**m, "a string"));
    return (*m)->get<std::string>();
}

// Unlike the other accessors, a missing key, a null value or a non-object payload all give an
// empty optional rather than an error; only a bytes payload or a non-string value is refused.
Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    if (bytes_payload_) return std::move(member(key)).take_error();
    if (!payload_.is_object()) return std::optional<std::string>();
    auto it = payload_.find(key);
    if (it == payload_.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return refuse(key, invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::uint64_t> Args::integer(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::move(m).take_error();
    const Json& v = **m;
    // Both signed and unsigned storage are accepted when non-negative: 7 passes, -3 is an invalid
    // value, and 1.5 is an invalid type because it is not an integer.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return v.get<std::uint64_t>();
    if (v.is_number_integer()) return refuse(key, invalid_value(v, "u64"));  // negative
    return refuse(key, invalid_type(v, "u64"));
}

Result<double> Args::number(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::move(m).take_error();
    // Any JSON number passes, integers included, and is converted to double.
    if (!(*m)->is_number()) return refuse(key, invalid_type(**m, "f64"));
    return (*m)->get<double>();
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::move(m).take_error();
    const Json& v = **m;
    if (!v.is_array()) return refuse(key, invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // Each element must be an integer from 0 to 255: 256 and -1 give an invalid value for u8,
        // while a string gives an invalid type. The first bad element ends the read.
        if (e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0)) {
            auto n = e.get<std::uint64_t>();
            if (n > 255) return refuse(key, invalid_value(e, "u8"));
            out.push_back(static_cast<std::uint8_t>(n));
        } else if (e.is_number_integer()) {
            return refuse(key, invalid_value(e, "u8"));
        } else {
            return refuse(key, invalid_type(e, "u8"));
        }
    }
    return out;
}

Result<Json> Args::value(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::move(m).take_error();
    return **m;
}

}  // namespace nabrisk
