#include "platform/asset_request.h"

#include <sys/random.h>

#include <stdexcept>

#include "platform/uri_list.h"

namespace nabrisk::platform {

AssetTarget resolve_asset_request(std::string_view method, std::string_view raw_path, std::string_view host,
                                  std::string_view token, std::uint16_t port) {
    if (method != "GET" && method != "HEAD") return {405, {}};
    if (host != "127.0.0.1:" + std::to_string(port)) return {403, {}};
    auto q = raw_path.find_first_of("?#");
    if (q != std::string_view::npos) raw_path = raw_path.substr(0, q);
    if (raw_path.size() < token.size() + 2 || raw_path[0] != '/' || raw_path.substr(1, token.size()) != token ||
        raw_path[token.size() + 1] != '/')
        return {404, {}};
    auto decoded = percent_decode(raw_path.substr(token.size() + 2));
    if (!decoded || decoded->empty() || (*decoded)[0] != '/') return {404, {}};
    return {200, std::move(*decoded)};
}

std::string new_asset_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("no random source for the asset token");
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace nabrisk::platform
