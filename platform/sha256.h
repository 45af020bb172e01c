#pragma once
// Incremental SHA-256, for checking downloads against published digests.
#include <memory>
#include <string>
#include <string_view>

namespace nabrisk::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // Lower-case hex of the digest; the object is spent afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Whether `text` is 64 hex digits; lower-cased into `out` when it is.
bool parse_sha256_hex(std::string_view text, std::string& out);

}  // namespace nabrisk::platform
