// window_harness SCRIPT [--broken-config]: starts the real application
// (same start-up, window, page, bridge and asset server) and runs SCRIPT
// in the page after the application's own scripts. The script reports
// through window.webkit.messageHandlers.harness.postMessage(JSON text):
//   {"type":"result", ...}       printed as one JSON line on stdout
//   {"type":"emit","count":N}    N events "harness_event" {n} sent from a worker thread
//   {"type":"shell","argv":[..]} runs a program, prints {"type":"shell","output":...}
//   {"type":"memory","label":L}  prints the peak resident memory of this process and of
//                                its whole process tree since the previous "memory"
//   {"type":"drag","paths":[..],"drop":true|false}
//                                drags those files from a second window into the main
//                                window with real (XTEST) pointer input, then releases
//                                the button over it (drop) or back over the source (leave)
//   {"type":"keys","keys":[..],"delay":MS}
//                                after MS milliseconds, presses and releases each key
//                                (X keysym names such as "Return"; "Control_L+a" holds
//                                the first while pressing the second) with real input
//   {"type":"done"}              closes the window
// A test tool, not part of the product.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/gtk/app.h"
#include "shell/json.h"

// Last: Xlib defines macros (Status, None) that clash with our names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

using namespace nabrisk;

namespace {

app::Application* running = nullptr;

void print_line(const Json& line);

// Resident memory in KiB from /proc/PID/status ("VmRSS" or "VmHWM").
long status_kib(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    return 0;
}

// This process and every descendant (the web view's helper processes).
long tree_rss_kib() {
    std::map<int, int> parent;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        int pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
        parent[pid] = ppid;
    }
    long total = 0;
    const int self = getpid();
    for (const auto& [pid, ppid] : parent) {
        int p = pid;
        while (p > 1 && p != self) p = parent.count(p) ? parent[p] : 0;
        if (p == self) total += status_kib(pid, "VmRSS:");
    }
    return total;
}

long peak_self_kib = 0, peak_tree_kib = 0;

// ---- dragging files in with real pointer input ----------------------------
struct Drag {
    GtkWidget* source = nullptr;
    std::vector<std::string> uris;
    std::vector<std::function<void(Display*)>> steps;
    std::size_t next = 0;
};
Drag* drag = nullptr;

void drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> uris;
    for (auto& u : drag->uris) uris.push_back(u.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

gboolean drag_step(gpointer) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    if (drag->next < drag->steps.size()) {
        drag->steps[drag->next++](dpy);
        XFlush(dpy);
        return G_SOURCE_CONTINUE;
    }
    gtk_widget_destroy(drag->source);
    delete drag;
    drag = nullptr;
    print_line({{"type", "drag-finished"}});
    return G_SOURCE_REMOVE;
}

void start_drag(const Json& m) {
    drag = new Drag;
    for (const auto& p : m["paths"]) {
        gchar* uri = g_filename_to_uri(p.get<std::string>().c_str(), nullptr, nullptr);
        drag->uris.push_back(uri ? uri : "");
        g_free(uri);
    }
    bool drop = m.value("drop", true);
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(source), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    gtk_window_move(GTK_WINDOW(source), 1680, 100);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-data-get", G_CALLBACK(drag_data_get), nullptr);
    gtk_widget_show_all(source);
    drag->source = source;
    auto move = [](int x, int y) { return [x, y](Display* d) { XTestFakeMotionEvent(d, -1, x, y, 0); }; };
    auto button = [](bool down) { return [down](Display* d) { XTestFakeButtonEvent(d, 1, down, 0); }; };
    auto wait = [](Display*) {};
    for (int i = 0; i < 10; ++i) drag->steps.push_back(wait);  // let the source window appear
    drag->steps.push_back(move(1780, 200));
    drag->steps.push_back(wait);
    drag->steps.push_back(button(true));
    for (int x = 1770; x >= 800; x -= 60) drag->steps.push_back(move(x, 200 + (1770 - x) / 5));
    for (int i = 0; i < 6; ++i) drag->steps.push_back(move(800 + i * 7, 400));
    if (!drop)
        for (int x = 850; x <= 1780; x += 60) drag->steps.push_back(move(x, 200));
    for (int i = 0; i < 4; ++i) drag->steps.push_back(wait);
    drag->steps.push_back(button(false));
    for (int i = 0; i < 10; ++i) drag->steps.push_back(wait);
    g_timeout_add(40, drag_step, nullptr);
}

gboolean sample_memory(gpointer) {
    peak_self_kib = std::max(peak_self_kib, status_kib(getpid(), "VmRSS:"));
    peak_tree_kib = std::max(peak_tree_kib, tree_rss_kib());
    return G_SOURCE_CONTINUE;
}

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
    } else if (type == "drag") {
        if (!drag) start_drag(m);
    } else if (type == "keys") {
        auto* keys = new std::vector<std::string>(m["keys"].get<std::vector<std::string>>());
        g_timeout_add(guint(m.value("delay", 1000)), [](gpointer data) -> gboolean {
            auto* keys = static_cast<std::vector<std::string>*>(data);
            Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            for (const auto& k : *keys) {
                // "Control_L+a": the keys before the last are held while it is pressed.
                std::vector<KeyCode> codes;
                for (std::size_t start = 0;;) {
                    auto plus = k.find('+', start + 1);
                    codes.push_back(XKeysymToKeycode(dpy, XStringToKeysym(k.substr(start, plus - start).c_str())));
                    if (plus == std::string::npos) break;
                    start = plus + 1;
                }
                for (KeyCode code : codes) XTestFakeKeyEvent(dpy, code, True, 0);
                for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, 0);
            }
            XFlush(dpy);
            print_line({{"type", "keys-sent"}});
            delete keys;
            return G_SOURCE_REMOVE;
        }, keys);
    } else if (type == "memory") {
        sample_memory(nullptr);
        print_line({{"type", "memory"},
                    {"label", m.value("label", "")},
                    {"peak_rss_kib", peak_self_kib},
                    {"hwm_kib", status_kib(getpid(), "VmHWM:")},
                    {"peak_tree_rss_kib", peak_tree_kib}});
        peak_self_kib = peak_tree_kib = 0;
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
        g_timeout_add(200, sample_memory, nullptr);
        g_timeout_add_seconds(600, [](gpointer) -> gboolean {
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
