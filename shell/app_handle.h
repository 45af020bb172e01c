#pragma once
// What command bodies may ask of the application around them: sending
// events to the page and the opener's open operation. The window shell and
// the test tool each provide one.
#include <string>
#include <string_view>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event to the page; a failed emission is ignored.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Opens a file, folder or URL with the desktop's default handler.
    virtual Status open_with_default(const std::string& target) = 0;
};

}  // namespace nabrisk
