#pragma once
// Which local file an asset-server request asks for, and whether it may be
// answered at all. Asset URLs look like
//   http://127.0.0.1:PORT/TOKEN/<the file path as one encoded component>
// The token keeps other local programs and web pages from reading files
// through the server; the Host check keeps DNS-rebound pages out.
#include <cstdint>
#include <string>
#include <string_view>

namespace nabrisk::platform {

struct AssetTarget {
    int status = 200;   // 200 (go on with `path`), or the refusal to answer
    std::string path;   // the local file, absolute
};

// `method` as sent, `path` the request path already percent-decoded by the
// HTTP server (without query), `host` the Host header.
AssetTarget resolve_asset_request(std::string_view method, std::string_view path, std::string_view host,
                                  std::string_view token, std::uint16_t port);

// A fresh 128-bit token as 32 lower-case hex digits (from the system's
// random source).
std::string new_asset_token();

}  // namespace nabrisk::platform
