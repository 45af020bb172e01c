#pragma once
// The loopback HTTP server behind asset URLs: serves local files to the
// page's <video>, <audio>, <img> and fetch. The web view's media player
// refuses custom schemes, so media must come over HTTP. Files are streamed
// from a descriptor in chunks, never read whole.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/result.h"

namespace nabrisk::app {

class AssetServer {
public:
    // Listens on 127.0.0.1 at a free port, on a thread of its own.
    // `page_origin` is the only origin allowed to read answers from script.
    static Result<std::unique_ptr<AssetServer>> start(std::string page_origin);
    ~AssetServer();

    // "http://127.0.0.1:PORT/TOKEN/"; a file's URL is this followed by its
    // path encoded as one URI component.
    std::string base_url() const;

    struct State;

private:
    explicit AssetServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nabrisk::app
