/*
 * Builds the compiled-in application configuration and the small parsers and lookups that depend
 * on it. build_app_context fills an AppContext from build settings and fixed values, validates the
 * version through parse_semver, checks the updater endpoints and the page files, and panics on any
 * broken value. permission_for and url_in_scope answer later queries against that finished
 * context. The window icon is computed at compile time by draw_icon and referenced by pointer.
 */
#include "platform/gtk/context.h"

#include <array>
#include <charconv>

#include "nabrisk/build_settings.h"
#include "shell/panic.h"

namespace nabrisk::app {
namespace {

// Accepts digits only, with no leading zero except "0" itself: "07" fails, "0" passes; from_chars
// rejects values past 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// Dot-separated, non-empty parts of ASCII letters, digits and hyphens: "rc.1" passes, "rc..1" and
// "rc." fail.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The window icon, drawn at compile time: a dark rounded tile with a
// light bar and a blue play mark.
constexpr std::array<unsigned char, 32 * 32 * 4> draw_icon() {
    std::array<unsigned char, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            unsigned char* p = &px[(y * 32 + x) * 4];
            // Rounded corners of radius 7.
            int cx = x < 7 ? 7 : (x > 24 ? 24 : x);
            int cy = y < 7 ? 7 : (y > 24 ? 24 : y);
            // Pixels outside the rounded tile stay all zero, so they are transparent; at (0,0) the
            // distance squared is 98, more than 49.
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > 7 * 7) continue;
            p[0] = 0x16, p[1] = 0x19, p[2] = 0x1d, p[3] = 0xff;
            if (x >= 6 && x <= 8 && y >= 8 && y <= 23) p[0] = 0xe6, p[1] = 0xe9, p[2] = 0xee;
            // Triangle from (11,8)-(11,24) to (25,16).
            int half = (25 - x) * 8 / 14;
            if (x >= 11 && x <= 25 && y >= 16 - half && y <= 16 + half) p[0] = 0x4f, p[1] = 0x8e, p[2] = 0xdb;
        }
    }
    return px;
}

// Evaluated at compile time; icon_rgba points into this static array, so the pointer stays valid
// for the whole run.
constexpr auto kIcon = draw_icon();

}  // namespace

// '+' is split off before '-', so "1.2.3-rc.1+b5" gives build "b5", pre "rc.1" and core "1.2.3"; a
// hyphen after the first one stays in pre ("1.0.0-a-b" gives "a-b").
Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build)) return err("invalid build metadata in version " + std::string(text));
        core = core.substr(0, plus);
    }
    if (auto minus = core.find('-'); minus != std::string_view::npos) {
        v.pre = std::string(core.substr(minus + 1));
        if (!valid_identifiers(v.pre)) return err("invalid pre-release in version " + std::string(text));
        core = core.substr(0, minus);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return err("invalid version " + std::string(text));
        if (!parse_number(core.substr(0, dot), *parts[i])) return err("invalid version " + std::string(text));
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    return v;
}

bool url_in_scope(std::string_view url, const std::vector<std::string>& scopes) {
    if (scopes.empty()) return true;
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string lowered(url);
    for (size_t i = 0; i < colon; ++i)
        if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = char(lowered[i] - 'A' + 'a');
    for (const auto& scope : scopes) {
        std::string_view prefix = scope;
        if (!prefix.empty() && prefix.back() == '*') prefix.remove_suffix(1);
        if (lowered.compare(0, prefix.size(), prefix) == 0 && lowered.size() > prefix.size()) return true;
    }
    return false;
}

// Maps "plugin:NAME|OP" to "NAME:allow-OP", e.g. "plugin:opener|open_url" to
// "opener:allow-open-url"; other shapes give nullptr. The result points into permissions and is
// valid only while this context is unchanged.
const Permission* AppContext::permission_for(std::string_view plugin_command) const {
    constexpr std::string_view kPrefix = "plugin:";
    if (plugin_command.substr(0, kPrefix.size()) != kPrefix) return nullptr;
    std::string_view rest = plugin_command.substr(kPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return nullptr;
    std::string id = std::string(rest.substr(0, bar)) + ":allow-" + std::string(rest.substr(bar + 1));
    // Starting 7 characters past ":allow-" rewrites underscores in the operation only, never in
    // the plugin name.
    for (size_t i = id.find(":allow-") + 7; i < id.size(); ++i)
        if (id[i] == '_') id[i] = '-';
    for (const auto& p : permissions)
        if (p.identifier == id) return &p;
    return nullptr;
}

AppContext build_app_context(const page::PageAsset* assets, std::size_t count) {
    AppContext c;
    c.product_name = build::kProductName;
    c.version = build::kVersion;
    auto semver = parse_semver(c.version);
    // A version that does not parse is a build fault, so start-up stops here.
    if (!semver) panic(semver.error());
    c.semver = std::move(semver).value();
    c.identifier = build::kIdentifier;

    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = c.product_name;
    main.width = 1600, main.height = 950;
    main.min_width = 1100, main.min_height = 700;
    c.windows.push_back(main);

    c.asset_protocol = true;
    c.asset_scope = "**";
    c.dev_url = "http://localhost:1420";
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.authors = "Dunmere";
    c.description = "Video review desktop app: multi-track audio, GPU transcription, keystone notes";
    c.package_name = "nabrisk";

    c.updater.endpoints = {build::kUpdateEndpoint};
    c.updater.pubkey = build::kUpdatePubkey;
    // Each endpoint must begin with a lowercase http or https scheme.
    for (const auto& e : c.updater.endpoints)
        if (e.rfind("https://", 0) != 0 && e.rfind("http://", 0) != 0) panic("invalid updater endpoint " + e);

    c.icon_rgba = kIcon.data();
    c.icon_width = c.icon_height = 32;

    c.permissions = {
        {"core:default", {}},
        {"dialog:allow-open", {}},
        {"dialog:allow-save", {}},
        {"dialog:allow-message", {}},
        {"opener:allow-open-url", {"http://*", "https://*", "mailto:*", "tel:*"}},
        {"opener:allow-reveal-item-in-dir", {}},
        {"updater:allow-check", {}},
        {"updater:allow-download", {}},
        {"updater:allow-install", {}},
        {"updater:allow-download-and-install", {}},
        {"process:allow-restart", {}},
    };
    c.assets = assets;
    c.asset_count = count;
    bool has_page = false;
    // Page asset paths carry a leading slash, so "index.html" must be present as "/index.html".
    for (std::size_t i = 0; i < count; ++i) has_page = has_page || ("/" + main.page) == assets[i].path;
    if (!has_page) panic("the page files have no " + main.page);
    return c;
}

}  // namespace nabrisk::app
