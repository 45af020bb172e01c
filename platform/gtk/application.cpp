/*
 * Runs one GTK window holding a WebKit view whose page comes from compressed assets served under a
 * custom scheme. Page calls arrive as JSON script messages with a reply. They are routed either to
 * a plugin ("plugin:<name>|<cmd>") or to the command handler, and each answer is posted back to
 * the main loop as an {"ok",...} envelope. Events go the other way by evaluating a dispatch call
 * on the page's bridge. GTK drag signals are turned into enter/over/leave/drop events carrying
 * file paths, tracked in a small state record across the four signals.
 */
#include "platform/gtk/application.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "platform/gtk/asset_server.h"
#include "platform/gtk/main_queue.h"
#include "platform/gtk/page_scripts.h"
#include "platform/mime.h"
#include "platform/uri_list.h"
#include "shell/json.h"
#include "shell/text.h"

namespace nabrisk::app {
namespace {

constexpr char kScheme[] = "nabrisk";
// The page's origin: it is given to the asset server and prefixes the first page load.
constexpr char kPageOrigin[] = "nabrisk://localhost";
// Event name under which all drag events reach the page.
constexpr char kDragDropEvent[] = "nabrisk://drag-drop";

// Events for the page; a failed emission (no page, window gone) is ignored.
class WindowHandle : public AppHandle, public std::enable_shared_from_this<WindowHandle> {
public:
    // Builds a script that calls the bridge's __dispatch with the JSON event name and payload. The
    // existence check makes it a no-op on a page without the bridge. The view is touched only
    // inside the posted task, and the weak pointer lets a handle destroyed in the meantime skip
    // it.
    void emit(std::string_view event, const Json& payload) override {
        std::string script = "window.__NABRISK_BRIDGE__&&window.__NABRISK_BRIDGE__.__dispatch(" +
                             to_compact_json(Json(std::string(event))) + "," + to_compact_json(payload) + ")";
        post_to_main([weak = weak_from_this(), script = std::move(script)] {
            auto self = weak.lock();
            // view_ is cleared when the window is destroyed, so late events are dropped rather
            // than sent to a dead view.
            if (self && self->view_)
                webkit_web_view_evaluate_javascript(self->view_, script.c_str(), gssize(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

    Status open_with_default(const std::string& target) override { return open_with_default_handler(target); }

    // UI thread only; null once the window is gone.
    WebKitWebView* view_ = nullptr;
};

struct DropState {
    bool active = false;         // a drag is over the view
    bool waiting_enter = false;  // paths asked for the enter event
    bool dropping = false;
    // Id of the idle callback that will report a leave; 0 when none is pending.
    guint leave_source = 0;
};

// Also the PluginHost handed to each plugin's handle(), so plugins reach the application through
// this object.
class GtkApplication final : public Application, public PluginHost {
public:
    GtkApplication(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandlerFn handler,
                   HarnessHooks hooks)
        : context_(std::move(context)),
          plugins_(std::move(plugins)),
          handler_(handler),
          hooks_(std::move(hooks)),
          handle_(std::make_shared<WindowHandle>()) {}

    // The handle is shared and may outlive this object, so its view pointer is cleared for any
    // emit still queued. A pending leave callback holds a raw pointer to this object and is
    // removed.
    ~GtkApplication() override {
        handle_->view_ = nullptr;
        if (drop_.leave_source) g_source_remove(drop_.leave_source);
    }

    // Order matters: the asset server starts first because the bridge script embeds its base URL.
    // Scripts and handlers are attached before the view exists, and the page loads only after
    // every signal is connected.
    Status create() {
        auto server = AssetServer::start(kPageOrigin);
        if (!server) return std::move(server).take_error();
        assets_ = std::move(server).value();

        // build() refuses a context with no windows, so index 0 exists here.
        const WindowConfig& config = context_.windows.at(0);
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, config.title.c_str());
        gtk_window_set_default_size(window_, config.width, config.height);
        gtk_window_set_resizable(window_, config.resizable);
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        // The pixbuf uses icon_rgba in place, 8-bit RGBA with 4 bytes per pixel per row, so that
        // data must stay alive as long as the window shows the icon.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, context_.icon_width,
                                                   context_.icon_height, context_.icon_width * 4, nullptr, nullptr);
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
        // Clearing both view pointers before quitting makes later emits and drop callbacks see no
        // view.
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* app = static_cast<GtkApplication*>(self);
                             app->handle_->view_ = nullptr;
                             app->view_ = nullptr;
                             gtk_main_quit();
                         }),
                         this);

        web_context_ = webkit_web_context_new();
        // The page reaches user files only through the asset server, so the
        // web process can be fully confined.
        webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
        // This object is the user data, so serve_page_file can look up the context's assets.
        webkit_web_context_register_uri_scheme(web_context_, kScheme, serve_page_file, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
        // Marking the scheme secure and CORS-enabled lets the page be treated as a secure origin
        // and make cross-origin requests to its own scheme.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The bridge comes first, then each plugin's script in plugin order, then the harness
        // script. All are injected into the top frame at document start.
        std::vector<std::string> scripts{bridge_script(assets_->base_url())};
        for (const auto& p : plugins_)
            if (auto s = p->page_script(); !s.empty()) scripts.push_back(std::move(s));
        if (!hooks_.page_script.empty()) scripts.push_back(hooks_.page_script);
        for (const auto& s : scripts) {
            WebKitUserScript* script =
                webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        // Messages to the "nabrisk" handler expect a reply; on_call supplies it, possibly later.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "nabrisk", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::nabrisk", G_CALLBACK(on_call), this);
        // The harness channel exists only when a hook is set; each message is passed on as its
        // string form, or "" when it has none.
        if (hooks_.on_message) {
            webkit_user_content_manager_register_script_message_handler(content, "harness");
            g_signal_connect(content, "script-message-received::harness",
                             G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                                 JSCValue* v = webkit_javascript_result_get_js_value(r);
                                 char* text = jsc_value_to_string(v);
                                 static_cast<GtkApplication*>(self)->hooks_.on_message(text ? text : "");
                                 g_free(text);
                             }),
                             this);
        }

        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                             content, "website-policies", policies, nullptr));
        g_object_unref(policies);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, hooks_.console_to_stdout);
        // Navigation and new-window requests are filtered by decide_policy.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
        if (config.drag_drop) connect_drops();
        // Until this point emits find no view and are dropped.
        handle_->view_ = view_;

        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        std::string url = std::string(kPageOrigin) + "/" + config.page;
        webkit_web_view_load_uri(view_, url.c_str());
        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return {};
    }

    // Blocks until the window's destroy handler or exit_loop quits the loop.
    void run() override { gtk_main(); }
    std::shared_ptr<AppHandle> app_handle() override { return handle_; }
    GtkWindow* main_window() override { return window_; }
    const AppContext& context() override { return context_; }
    std::string asset_base() const override { return assets_->base_url(); }
    void exit_loop() override {
        // Posted so the quit happens on the main loop whichever thread asks.
        post_to_main([] { gtk_main_quit(); });
    }

private:
    // ---- page files ------------------------------------------------------
    static void serve_page_file(WebKitURISchemeRequest* request, gpointer self) {
        auto* app = static_cast<GtkApplication*>(self);
        const char* raw = webkit_uri_scheme_request_get_path(request);
        std::string_view path = raw && *raw && std::strcmp(raw, "/") != 0 ? raw : "/index.html";
        const page::PageAsset* asset = nullptr;
        for (std::size_t i = 0; i < app->context_.asset_count && !asset; ++i)
            if (path == app->context_.assets[i].path) asset = &app->context_.assets[i];
        Result<std::string> bytes = asset ? page::decompress(*asset) : Result<std::string>(err("no such page file"));
        if (!bytes) {
            GInputStream* empty = g_memory_input_stream_new();
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
            webkit_uri_scheme_response_set_status(response, asset ? 500 : 404, nullptr);
            webkit_uri_scheme_response_set_content_type(response, "text/plain");
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(empty);
            return;
        }
        // The bytes live on the heap so they outlive this call; GBytes deletes the string when its
        // last reference, held by the stream, goes away.
        auto* data = new std::string(std::move(bytes).value());
        GBytes* gbytes = g_bytes_new_with_free_func(data->data(), data->size(),
                                                    [](gpointer d) { delete static_cast<std::string*>(d); }, data);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(data->size()));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        // asset is non-null here: bytes can only be valid when an asset was found.
        std::string type = platform::mime_type_for_path(asset->path);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(gbytes);
    }

    // The page never navigates away from its own files (a dropped file or
    // a followed link must not replace it) and never opens windows.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        const std::string_view allowed = "nabrisk://localhost/";
        if (u.substr(0, allowed.size()) == allowed || u == "about:blank") return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // ---- calls ---------------------------------------------------------
    static gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
        auto* app = static_cast<GtkApplication*>(self);
        // Holds references to the reply and its JS context so a responder called after this
        // returns still has both; the last copy of the responder releases them.
        struct Pending {
            Pending(WebKitScriptMessageReply* r, JSCContext* c)
                : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
            Pending(const Pending&) = delete;
            ~Pending() {
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            }
            WebKitScriptMessageReply* reply;
            JSCContext* context;
        };
        auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
        // The answer becomes {"ok":true,"value":v} or {"ok":false,"error":e}, sent back as a
        // compact JSON string from the main loop.
        Responder respond = [pending](Result<Json> answer) {
            Json envelope = Json::object();
            if (answer) {
                envelope["ok"] = true;
                envelope["value"] = std::move(answer).value();
            } else {
                envelope["ok"] = false;
                envelope["error"] = answer.error();
            }
            post_to_main([pending, text = to_compact_json(envelope)] {
                JSCValue* v = jsc_value_new_string(pending->context, text.c_str());
                webkit_script_message_reply_return_value(pending->reply, v);
                g_object_unref(v);
            });
        };

        std::string raw;
        if (jsc_value_is_string(value)) {
            char* s = jsc_value_to_string(value);
            // A non-string message leaves raw empty, which fails parsing and is answered "invalid
            // call".
            raw = s ? s : "";
            g_free(s);
        }
        auto parsed = parse_json(raw);
        if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
            respond(err("invalid call"));
            return TRUE;
        }
        std::string name = (*parsed)["cmd"].get<std::string>();
        Json args = parsed->contains("args") ? (*parsed)["args"] : Json(nullptr);
        app->route(std::move(name), std::move(args), std::move(respond));
        return TRUE;
    }

    // "plugin:dialog|open" picks the plugin named "dialog" and passes it "open". A name with no
    // bar, an unknown plugin or a plugin that declines all answer "not found". The permission
    // check uses the full name. With duplicate plugin names the last one wins.
    void route(std::string name, Json args, Responder respond) {
        constexpr std::string_view kPlugin = "plugin:";
        if (std::string_view(name).substr(0, kPlugin.size()) == kPlugin) {
            std::string_view rest = std::string_view(name).substr(kPlugin.size());
            auto bar = rest.find('|');
            Plugin* plugin = nullptr;
            if (bar != std::string_view::npos)
                for (auto& p : plugins_)
                    if (p->name() == rest.substr(0, bar)) plugin = p.get();
            if (!plugin) return respond(err("Command " + name + " not found"));
            if (!context_.permission_for(name)) return respond(err(name + " not allowed"));
            if (!plugin->handle(*this, rest.substr(bar + 1), args, respond))
                respond(err("Command " + name + " not found"));
            return;
        }
        // name is moved into the call, so the error text needs this copy.
        std::string called = name;
        if (!handler_ || !handler_(handle_, CommandCall{std::move(name), std::move(args), false}, respond))
            respond(err("Command " + called + " not found"));
    }

    // ---- file drops ----------------------------------------------------
    void connect_drops() {
        // No automatic GTK drag handling (flags 0): the four signals below drive DropState
        // themselves, accepting only text/uri-list.
        GtkWidget* w = GTK_WIDGET(view_);
        GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_dest_set(w, GtkDestDefaults(0), targets, 1,
                          GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
        g_signal_connect(w, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(w, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(w, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(w, "drag-data-received", G_CALLBACK(on_drag_data), this);
    }

    static Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

    void emit_drop_event(Json payload) { handle_->emit(kDragDropEvent, payload); }

    static GdkAtom uri_list_target(GtkWidget* w, GdkDragContext* context) {
        // GDK_NONE when the source offers no text/uri-list.
        return gtk_drag_dest_find_target(w, context, nullptr);
    }

    static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
        auto* app = static_cast<GtkApplication*>(self);
        auto& d = app->drop_;
        // A leave followed by motion, before the idle ran, is treated as still inside; the leave
        // is cancelled.
        if (d.leave_source) {  // left and came back before the leave was told
            g_source_remove(d.leave_source);
            d.leave_source = 0;
        }
        // The first motion of a drag is the enter. When paths are available they are requested so
        // the enter carries them, and "over" events are held back until they arrive.
        if (!d.active) {
            d.active = true;
            d.dropping = false;
            GdkAtom target = uri_list_target(w, context);
            if (target != GDK_NONE) {
                d.waiting_enter = true;
                gtk_drag_get_data(w, context, target, time);
            } else {
                app->emit_drop_event({{"type", "enter"}, {"paths", Json::array()}, {"position", position(x, y)}});
            }
        } else if (!d.waiting_enter) {
            app->emit_drop_event({{"type", "over"}, {"position", position(x, y)}});
        }
        // Every motion is accepted as a copy.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    // GTK sends a leave right before a drop, so the leave is told only
    // when no drop follows at once.
    static void on_drag_leave(GtkWidget* w, GdkDragContext*, guint, gpointer self) {
        auto* app = static_cast<GtkApplication*>(self);
        // The default handler is stopped. The leave is deferred to an idle callback, and at most
        // one is pending at a time.
        g_signal_stop_emission_by_name(w, "drag-leave");
        if (app->drop_.leave_source) return;
        app->drop_.leave_source = g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* app = static_cast<GtkApplication*>(self);
                app->drop_.leave_source = 0;
                // A drop starting before the idle runs sets dropping, so no leave is reported for
                // it.
                if (!app->drop_.dropping && app->drop_.active) {
                    // Resetting makes the next motion a fresh enter.
                    app->drop_ = DropState{};
                    app->emit_drop_event({{"type", "leave"}});
                }
                return G_SOURCE_REMOVE;
            },
            app);
    }

    static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
        auto* app = static_cast<GtkApplication*>(self);
        app->drop_.dropping = true;
        // The drop position is kept because the drop's paths arrive in a later drag-data-received.
        app->drop_x_ = x, app->drop_y_ = y;
        GdkAtom target = uri_list_target(w, context);
        // With no uri-list the drop is reported with no paths and finished as failed.
        if (target == GDK_NONE) {
            app->drop_ = DropState{};
            app->emit_drop_event({{"type", "drop"}, {"paths", Json::array()}, {"position", position(x, y)}});
            gtk_drag_finish(context, FALSE, FALSE, time);
            return TRUE;
        }
        gtk_drag_get_data(w, context, target, time);
        return TRUE;
    }

    // One signal serves both requests: dropping marks the data as the drop's, waiting_enter as the
    // enter's. Data arriving for neither is ignored. Paths come from the uri-list, converted to
    // UTF-8 lossily.
    static void on_drag_data(GtkWidget* w, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                             guint time, gpointer self) {
        auto* app = static_cast<GtkApplication*>(self);
        g_signal_stop_emission_by_name(w, "drag-data-received");
        const guchar* bytes = gtk_selection_data_get_data(data);
        gint length = gtk_selection_data_get_length(data);
        std::string text = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), size_t(length)) : "";
        Json paths = Json::array();
        for (auto& p : platform::paths_from_uri_list(text)) paths.push_back(utf8_lossy(p));
        auto& d = app->drop_;
        if (d.dropping) {
            d = DropState{};
            app->emit_drop_event(
                {{"type", "drop"}, {"paths", std::move(paths)}, {"position", position(app->drop_x_, app->drop_y_)}});
            // The drop is finished as successful, with no delete of the source.
            gtk_drag_finish(context, TRUE, FALSE, time);
        } else if (d.waiting_enter) {
            // Clearing the flag lets "over" events flow again.
            d.waiting_enter = false;
            app->emit_drop_event({{"type", "enter"}, {"paths", std::move(paths)}, {"position", position(x, y)}});
        }
    }

    // Owns the page assets that serve_page_file looks up.
    AppContext context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    CommandHandlerFn handler_;
    HarnessHooks hooks_;
    // Shared with callers of app_handle(), so it may outlive the application.
    std::shared_ptr<WindowHandle> handle_;
    std::unique_ptr<AssetServer> assets_;
    GtkWindow* window_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    DropState drop_;
    // Position of the current drop, used when its paths arrive.
    int drop_x_ = 0, drop_y_ = 0;
};

}  // namespace

ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    // Plugin order is the order of lookup in route and of page script injection.
    plugins_.push_back(std::move(plugin));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandlerFn handler) {
    handler_ = handler;
    return *this;
}

ApplicationBuilder& ApplicationBuilder::harness(HarnessHooks hooks) {
    hooks_ = std::move(hooks);
    return *this;
}

Result<std::unique_ptr<Application>> ApplicationBuilder::build(AppContext context) {
    // Checked before construction because create() reads the first window. The builder's plugins
    // and hooks are moved out, so a second build gets none.
    if (context.windows.empty()) return err("the configuration has no window");
    auto app = std::make_unique<GtkApplication>(std::move(context), std::move(plugins_), handler_, std::move(hooks_));
    // A failed create() destroys the partly built application before returning the error.
    if (auto made = app->create(); !made) return std::move(made).take_error();
    return std::unique_ptr<Application>(std::move(app));
}

}  // namespace nabrisk::app
