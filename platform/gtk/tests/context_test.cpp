// The generated configuration.
#include <gtest/gtest.h>

#include "platform/gtk/context.h"

using namespace nabrisk;
using namespace nabrisk::app;

// Checks values built from the generated configuration; asset_count must equal the size of the
// compiled page table passed in.
TEST(AppContext, Values) {
    AppContext c = build_app_context(page::kPageAssets, page::kPageAssetCount);
    EXPECT_EQ(c.product_name, "Nabrisk");
    EXPECT_EQ(c.version, "26.0.3");
    EXPECT_EQ(c.semver.major, 26u);
    EXPECT_EQ(c.semver.minor, 0u);
    EXPECT_EQ(c.semver.patch, 3u);
    EXPECT_EQ(c.identifier, "com.dunmere.nabrisk");
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Nabrisk");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1600, 950));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1100, 700));
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.drag_drop);
    EXPECT_EQ(c.asset_scope, "**");
    EXPECT_FALSE(c.csp.has_value());

    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    const std::string& endpoint = c.updater.endpoints[0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json");
    // The public key is checked only for shape: 152 characters, all from the base64 alphabet.
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_EQ(c.updater.pubkey.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);

    ASSERT_NE(c.icon_rgba, nullptr);
    // 4096 RGBA bytes is 1024 pixels, for example 32 by 32; the loop counts pixels whose alpha
    // byte is 255.
    EXPECT_EQ(c.icon_width * c.icon_height * 4, 4096);
    int opaque = 0;
    for (int i = 0; i < 1024; ++i) opaque += c.icon_rgba[i * 4 + 3] == 255;
    EXPECT_GT(opaque, 700);
    EXPECT_LT(opaque, 1024);  // rounded corners
    EXPECT_EQ(c.asset_count, page::kPageAssetCount);
}

// permission_for matches the full command name, so the same operation without the plugin: prefix,
// or a plugin name with no operation, gets null.
TEST(AppContext, PermissionsOfTheMainWindow) {
    AppContext c = build_app_context(page::kPageAssets, page::kPageAssetCount);
    for (const char* allowed :
         {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:opener|open_url",
          "plugin:opener|reveal_item_in_dir", "plugin:updater|check", "plugin:updater|download",
          "plugin:updater|install", "plugin:updater|download_and_install", "plugin:process|restart"})
        EXPECT_NE(c.permission_for(allowed), nullptr) << allowed;
    for (const char* refused : {"plugin:process|exit", "plugin:dialog|ask", "plugin:opener|open_path", "plugin:fs|read",
                                "dialog|open", "plugin:dialog", "support_info"})
        EXPECT_EQ(c.permission_for(refused), nullptr) << refused;

    // open_url scopes accept http, https, mailto and tel with any letter case in the scheme. They
    // refuse other schemes, the app's own nabrisk scheme, bare paths, an empty string, and https:
    // with nothing after it.
    const auto& scopes = c.permission_for("plugin:opener|open_url")->url_scopes;
    for (const char* url : {"https://dunmere.com/x?y=1", "http://example.com", "mailto:support@dunmere.com",
                            "tel:+15550100", "HTTPS://EXAMPLE.COM/"})
        EXPECT_TRUE(url_in_scope(url, scopes)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "data:text/html,x", "https:",
                            "nabrisk://localhost/index.html", "/home/u/x.mp4", ""})
        EXPECT_FALSE(url_in_scope(url, scopes)) << url;
}

// MAJOR.MINOR.PATCH with optional -pre and +build parts, each kept without its separator.
TEST(SemVer, Parsing) {
    auto v = parse_semver("1.2.3-beta.1+build.5");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre, "beta.1");
    EXPECT_EQ(v->build, "build.5");
    // Rejects missing or extra parts, leading zeros, empty pre-release or build, spaces, a v
    // prefix and a major of 2^64, one past the largest 64-bit unsigned value.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "1.2.3-", "1.2.3+", "v1.2.3",
                            "1.2.3-be ta", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}
