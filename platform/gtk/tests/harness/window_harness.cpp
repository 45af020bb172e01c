// window_harness SCRIPT [--broken-config]: starts the real application
// (same start-up, window, page, bridge and asset server) and runs SCRIPT
// in the page after the application's own scripts. The script reports
// through window.webkit.messageHandlers.harness.postMessage(JSON text):
//   {"type":"result", ...}       printed as one JSON line on stdout
//   {"type":"emit","count":N}    N events "harness_event" {n} sent from a worker thread
//   {"type":"shell","argv":[..]} runs a program, prints {"type":"shell","output":...}
//   {"type":"done"}              closes the window
// A test tool, not part of the product.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/gtk/app.h"
#include "shell/json.h"

// Last: Xlib defines macros (Status, None) that clash with our names.
#include <gdk/gdkx.h>

using namespace nabrisk;

namespace {

app::Application* running = nullptr;

void print_line(const Json& line) {
    std::string text = to_compact_json(line);
    std::printf("HARNESS %s\n", text.c_str());
    std::fflush(stdout);
}

void on_message(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return print_line({{"type", "bad-message"}, {"text", text}});
    Json m = std::move(parsed).value();
    std::string type = m.value("type", "");
    if (type == "emit") {
        int count = m.value("count", 1);
        auto handle = running->app_handle();
        std::thread([handle, count] {
            for (int n = 0; n < count; ++n) handle->emit("harness_event", Json{{"n", n}});
        }).detach();
    } else if (type == "shell") {
        std::vector<std::string> args = m["argv"].get<std::vector<std::string>>();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gchar* out = nullptr;
        gint status = 0;
        g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                     nullptr);
        print_line({{"type", "shell"}, {"name", m.value("name", "")}, {"output", out ? out : ""}});
        g_free(out);
    } else if (type == "hints") {
        // The main window's size hints as the X server holds them.
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(running->main_window()));
        std::string id = std::to_string(GDK_WINDOW_XID(w));
        gchar* out = nullptr;
        const gchar* argv[] = {"xprop", "-id", id.c_str(), "WM_NORMAL_HINTS", nullptr};
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                     nullptr, nullptr);
        print_line({{"type", "shell"}, {"name", "hints"}, {"output", out ? out : ""}});
        g_free(out);
    } else if (type == "done") {
        print_line(m);
        gtk_main_quit();
    } else {
        print_line(m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_harness SCRIPT [--broken-config]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Settings for the script (paths of generated media and the like).
    const char* config = std::getenv("NABRISK_HARNESS_CONFIG");
    script = "window.__HARNESS__ = " + std::string(config && *config ? config : "{}") + ";\n" + script;
    app::StartOptions options;
    options.harness.page_script = script;
    options.harness.on_message = on_message;
    options.harness.console_to_stdout = true;
    options.on_built = [](app::Application& a) {
        running = &a;
        // A page that never finishes must not hang the test run.
        g_timeout_add_seconds(240, [](gpointer) -> gboolean {
            print_line({{"type", "timeout"}});
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    };
    if (argc > 2 && std::string(argv[2]) == "--broken-config")
        options.build_context = []() -> app::AppContext { throw std::runtime_error("broken configuration"); };
    int code = app::start_app(argc, argv, std::move(options));
    std::fflush(stdout);
    std::_Exit(code);
}
