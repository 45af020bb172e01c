#pragma once
// A small HTTP GET client over libcurl: redirects followed by hand (at most
// 10 in a row, so every hop can be checked), streamed bodies, and error
// texts in the forms the page sees ("error sending request for url (…)",
// "HTTP status client error (404 Not Found) for url (…)", …).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace nabrisk::platform::http {

struct Options {
    // Every address, redirects included, must be https (program downloads).
    bool https_only = false;
    // A CA bundle to trust instead of the system store (tests only).
    std::string ca_file;
    // A transfer that moves less than 1 byte/s for this long is given up.
    long stall_seconds = 60;
};

// The final response head, after redirects.
struct Head {
    long status = 0;
    std::string reason;      // the server's reason phrase, possibly empty
    std::uint64_t total = 0; // declared Content-Length, 0 when none
    std::string url;         // the address that answered
};

struct Failure {
    enum class Stage {
        Request,   // before a final response head: request, connection, TLS, redirects
        Body,      // while the body streamed
        Callback,  // a handler refused; its text is passed on unchanged
    };
    Stage stage;
    std::string text;
};

using HeadHandler = std::function<Status(const Head&)>;
using ChunkHandler = std::function<Status(std::string_view)>;

// GET with `User-Agent: Nabrisk`. `on_head` sees the final head once, before
// any body chunk; `on_chunk` gets the body as it arrives. None on success.
std::optional<Failure> get(const std::string& url, const Options& options, const HeadHandler& on_head,
                           const ChunkHandler& on_chunk);

// "HTTP status client error (404 Not Found) for url (…)" for 400–599, "" otherwise.
std::string status_error_text(const Head& head);

// The standard reason phrase of a status code, "" when it has none.
std::string_view canonical_reason(long status);

// GET whose body is read whole (whatever the status). A failed request gives
// the client's text; a body that fails or exceeds `max_bytes` gives
// "error decoding response body".
Result<std::string> get_body(const std::string& url, const Options& options, std::size_t max_bytes);

}  // namespace nabrisk::platform::http
