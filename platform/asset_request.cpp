/*
 * Checks requests to a local asset server for method, loopback host and port, and a path token,
 * and makes new tokens from 16 random bytes.
 */
#include "platform/asset_request.h"

#include <sys/random.h>

#include <stdexcept>


namespace nabrisk::platform {

AssetTarget resolve_asset_request(std::string_view method, std::string_view path, std::string_view host,
                                  std::string_view token, std::uint16_t port) {
    if (method != "GET" && method != "HEAD") return {405, {}};
    if (host != "127.0.0.1:" + std::to_string(port)) return {403, {}};
    // The path must be "/<token>/" followed by an absolute path: with token "ab", "/ab//tmp/a.png"
    // gives "/tmp/a.png", while "/ab/a.png" gives 404.
    if (path.size() < token.size() + 3 || path[0] != '/' || path.substr(1, token.size()) != token ||
        path[token.size() + 1] != '/')
        return {404, {}};
    std::string_view file = path.substr(token.size() + 2);
    if (file[0] != '/' || file.find('\0') != std::string_view::npos) return {404, {}};
    return {200, std::string(file)};
}

std::string new_asset_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // Short reads are repeated until all 16 bytes are filled; any error throws.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("no random source for the asset token");
        got += size_t(n);
    }
    // Each byte becomes two lowercase hex digits, 32 in all.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace nabrisk::platform
