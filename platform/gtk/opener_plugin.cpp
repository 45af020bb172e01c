// Opener: URLs and files through the desktop's default handler, and
// showing an item in its folder.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/gtk/page_scripts.h"
#include "platform/gtk/plugin.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/text.h"

namespace nabrisk::app {

namespace {

// Empty status when GIO launched a handler; otherwise the GError's message, or a generic text when
// GIO set no error, with the error freed before returning.
Status launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "cannot open " + uri;
    g_clear_error(&error);
    return err(text);
}

// Empty when GLib cannot turn the path into a file URI, for example a relative path; every caller
// treats empty as failure.
std::string file_uri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The freedesktop file-manager service selects the item in its folder;
// without it, the folder itself is opened.
Status reveal(const std::string& path) {
    // Checked first because c_str() would silently cut the path at the first NUL and stat a
    // different file.
    if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
    struct stat st {};
    // The item must exist; st is kept to tell a folder from a file when choosing what to open in
    // the fallback.
    if (stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    std::string uri = file_uri(path);
    if (uri.empty()) return err("cannot turn " + path + " into a URI");
    GError* error = nullptr;
    // ShowItems is tried over the session bus with a 5000 ms timeout; no bus, no service or a
    // failed call all fall through to opening a folder with the default handler.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const gchar* items[] = {uri.c_str(), nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (result) {
            g_variant_unref(result);
            return {};
        }
    }
    g_clear_error(&error);
    auto parent = paths::parent(path);
    // Opens the path itself when it is a folder or has no usable parent, otherwise the folder
    // returned by paths::parent.
    std::string folder = S_ISDIR(st.st_mode) || !parent || parent->empty() ? path : *parent;
    return launch_uri(file_uri(folder));
}

// Serves open_url, gated by the window's permission and its URL scopes, and reveal_item_in_dir,
// which is not checked here; both do their GIO or D-Bus work in a runtime::spawn task and answer
// from it.
class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    std::string page_script() const override { return opener_script(); }

    // Malformed args still return true after an error answer, because the operation exists; false
    // is returned only for an unknown op.
    bool handle(PluginHost& host, std::string_view op, const Json& args, Responder respond) override {
        if (op == "open_url") {
            if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
                return respond(err("invalid args `url` for command `open_url`: expected a string")), true;
            std::string url = args["url"].get<std::string>();
            // No permission entry refuses the URL exactly like a URL outside the allowed scopes.
            const Permission* allowed = host.context().permission_for("plugin:opener|open_url");
            if (!allowed || !url_in_scope(url, allowed->url_scopes))
                return respond(err("Not allowed to open url " + url)), true;
            // URL and responder are captured by value, so the task needs nothing from handle's
            // frame; success answers JSON null.
            runtime::spawn([url, respond] {
                Status opened = launch_uri(url);
                respond(opened ? Result<Json>(nullptr) : Result<Json>(std::move(opened).take_error()));
            });
            return true;
        }
        if (op == "reveal_item_in_dir") {
            if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
                return respond(err("invalid args `path` for command `reveal_item_in_dir`: expected a string")), true;
            // The path is copied into the task before handle returns, since args may not outlive
            // this call.
            runtime::spawn([path = args["path"].get<std::string>(), respond] {
                Status shown = reveal(path);
                respond(shown ? Result<Json>(nullptr) : Result<Json>(std::move(shown).take_error()));
            });
            return true;
        }
        return false;
    }
};

}  // namespace

Status open_with_default_handler(const std::string& target) {
    if (target.find('\0') != std::string::npos) return err("path contains a NUL byte");
    bool is_uri = target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0 ||
                  target.rfind("tel:", 0) == 0;
    std::string uri = is_uri ? target : file_uri(target);
    if (uri.empty()) return err("cannot open " + target);
    return launch_uri(uri);
}

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace nabrisk::app
