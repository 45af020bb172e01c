/*
 * Runs a single GET where libcurl itself follows up to 10 redirects within the same allowed
 * protocols, streaming only 2xx bodies to a caller's sink under a byte cap. on_header and on_body
 * share a Transfer record that holds the latest reason phrase, the byte count and any refusal.
 * After perform, http_get turns the outcome into one error text in a fixed order: sink refusal,
 * size cap, libcurl error, 4xx/5xx status, then any other non-2xx status.
 */
#include "platform/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/http.h"
#include "shell/text.h"

namespace nabrisk::platform {
namespace {

// Initialises libcurl at most once per process, even when called from several threads.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only ASCII letters change; other bytes are copied as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Transfer {
    CURL* curl = nullptr;
    const HttpGetOptions* options = nullptr;
    const BodySink* sink = nullptr;
    // Counts only bytes handed to the sink; skipped error or redirect bodies are not counted.
    std::uint64_t received = 0;
    std::string reason;               // of the latest status line
    std::optional<Error> sink_error;  // why the body was refused
    bool too_large = false;
};

// With redirects followed by libcurl, every hop's status line passes through here, so reason ends
// up holding the last response's phrase.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        // "HTTP/1.1 404 Not Found\r\n": keep the server's reason phrase.
        t->reason.clear();
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 != std::string_view::npos) t->reason = std::string(trim_ascii(line.substr(sp2 + 1)));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // The code is that of the response now streaming, so redirect bodies and error pages are
    // skipped without counting toward the cap.
    if (code < 200 || code > 299) return n;  // an error page; the status decides
    // The cap is checked before adding: with a cap of 100 and 90 received, a 20-byte chunk sets
    // too_large and nothing reaches the sink.
    if (t->received + n > t->options->max_body_bytes) {
        t->too_large = true;
        // This makes libcurl abort with a write error; http_get checks the flags before rc so the
        // specific reason is reported.
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += n;
    if (Status s = (*t->sink)(std::string_view(data, n)); !s) {
        t->sink_error = std::move(s).take_error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

std::string for_url(const std::string& kind, const std::string& url) { return kind + " for url (" + url + ")"; }

}  // namespace

bool scheme_allowed(std::string_view url, const HttpGetOptions& options) {
    std::string lower = lower_ascii(url.substr(0, 8));
    if (lower.rfind("https://", 0) == 0) return true;
    return options.allow_plain_http && lower.rfind("http://", 0) == 0;
}

Status http_get(const std::string& url, const HttpGetOptions& options, const BodySink& sink) {
    ensure_curl();
    if (!scheme_allowed(url, options)) return err(for_url("builder error", url) + ": only https addresses are allowed");
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return err(for_url("builder error", url));
    Transfer t;
    t.curl = curl.get();
    t.options = &options;
    t.sink = &sink;
    const char* protocols = options.allow_plain_http ? "http,https" : "https";
    char curl_error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirect targets are limited to the same protocols, so a hop to a disallowed scheme fails
    // inside libcurl, which is reported as "error following redirect".
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled server must not hold the update forever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (t.sink_error) return *t.sink_error;
    if (t.too_large) return err(for_url("request or response body error", url) + ": the answer is too large");
    if (rc != CURLE_OK) {
        std::string detail = curl_error[0] ? curl_error : curl_easy_strerror(rc);
        std::string kind = "error sending request";
        // Codes that can arise mid-body count as body errors only once bytes have reached the
        // sink; otherwise they stay "error sending request".
        if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL)
            kind = "error following redirect";
        else if (rc == CURLE_URL_MALFORMAT)
            kind = "builder error";
        else if (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_WRITE_ERROR ||
                 rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_BAD_CONTENT_ENCODING)
            kind = t.received > 0 ? "request or response body error" : kind;
        return err(for_url(kind, url) + ": " + detail);
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400 && code <= 599) {
        // The server's phrase is preferred, then the standard one: a 503 with no phrase gives
        // "HTTP status server error (503 Service Unavailable) for url (…)", and 599 with none
        // gives "(599)".
        std::string reason = t.reason.empty() ? std::string(http::canonical_reason(code)) : t.reason;
        std::string status = std::to_string(code) + (reason.empty() ? "" : " " + reason);
        return err(for_url(code < 500 ? "HTTP status client error (" + status + ")"
                                      : "HTTP status server error (" + status + ")",
                           url));
    }
    // Catches final codes outside 2xx that are not errors, such as a 304 or a 3xx without a
    // followable Location.
    if (code < 200 || code > 299) return err(for_url("unexpected HTTP status " + std::to_string(code), url));
    return {};
}

}  // namespace nabrisk::platform
