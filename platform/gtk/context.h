#pragma once
// The generated configuration: everything the window shell needs to know
// about this application, compiled in. Built once at start-up, then only
// read. Nothing here touches GTK, so it is tested headless.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/page_assets.h"
#include "shell/result.h"

namespace nabrisk::app {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // after '-', without it
    std::string build;  // after '+', without it
};

// "MAJOR.MINOR.PATCH" with optional "-pre" and "+build" parts; numbers
// without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
    std::string label;
    std::string page;  // path in the page files
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool drag_drop = true;   // file drops reach the page
    bool zoom_keys = false;  // the web view's zoom shortcuts
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file (two lines)
};

// One allowed plugin operation, e.g. "dialog:allow-open", with the URL
// patterns it is limited to ("https://*"); empty means unlimited.
struct Permission {
    std::string identifier;
    std::vector<std::string> url_scopes;
};

struct AppContext {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    std::vector<WindowConfig> windows;
    bool asset_protocol = true;
    std::string asset_scope;          // "**": every local path
    std::optional<std::string> csp;   // none
    std::string dev_url;              // development server; unused at run time
    std::string frontend_dist;        // development page folder; unused at run time
    std::vector<std::string> bundle_icons;
    std::string authors, description, package_name;
    UpdaterConfig updater;
    const unsigned char* icon_rgba = nullptr;  // 32 x 32 RGBA
    int icon_width = 0, icon_height = 0;
    std::vector<Permission> permissions;  // of the window "main"
    const page::PageAsset* assets = nullptr;
    std::size_t asset_count = 0;

    // The permission a plugin call needs ("plugin:dialog|open" ->
    // "dialog:allow-open"), if the window holds it.
    const Permission* permission_for(std::string_view plugin_command) const;
};

// Builds the configuration around the given page files. Throws only when
// a compiled-in value is broken (an unrecoverable internal error).
AppContext build_app_context(const page::PageAsset* assets, std::size_t count);

// Whether `url` matches a pattern like "https://*" or "mailto:*" (scheme
// compared without letter case).
bool url_in_scope(std::string_view url, const std::vector<std::string>& scopes);

}  // namespace nabrisk::app
