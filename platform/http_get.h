#pragma once
// A plain libcurl GET that streams the body to a sink, with the HTTP
// client's error texts ("error sending request for url (URL)", "HTTP status
// client error (404 Not Found) for url (URL)", ...).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace nabrisk::platform {

struct HttpGetOptions {
    std::string user_agent;
    // Plain http only for local test servers; https otherwise, redirects included.
    bool allow_plain_http = false;
    // A body longer than this fails with "request or response body error".
    std::uint64_t max_body_bytes = UINT64_MAX;
};

// The sink gets the body of a 2xx answer chunk by chunk and returns an
// error to stop the transfer.
using BodySink = std::function<Status(std::string_view chunk)>;

Status http_get(const std::string& url, const HttpGetOptions& options, const BodySink& sink);

// Whether the URL's scheme is one the options accept.
bool scheme_allowed(std::string_view url, const HttpGetOptions& options);

}  // namespace nabrisk::platform
