#pragma once
// Reading a command's named arguments from its JSON payload, with the
// refusal texts the page sees:
//   invalid args `KEY` for command `CMD`: REASON
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk {

class Args {
public:
    Args(std::string_view command, const Json& payload, bool bytes_payload = false)
        : command_(command), payload_(payload), bytes_payload_(bytes_payload) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::uint64_t> integer(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    Result<Json> value(std::string_view key) const;

private:
    // The member, or the argument error for a missing key / bytes payload.
    Result<const Json*> member(std::string_view key) const;
    Error refuse(std::string_view key, const std::string& reason) const;

    std::string_view command_;
    const Json& payload_;
    bool bytes_payload_;
};

// "invalid type: string \"x\", expected a string" and the like.
std::string describe_unexpected(const Json& found);

}  // namespace nabrisk
