// Dialogs: native file choosers and message boxes on the UI thread,
// answered when the user closes them. For automated tests a stand-in is
// selected by NABRISK_DIALOG_STANDIN (a file of JSON answers, one a line);
// without that variable it is never active.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gtk/page_scripts.h"
#include "platform/gtk/plugin.h"
#include "shell/paths.h"

namespace nabrisk::app {
namespace {

// Gives the value only when options is an object holding a string at key; a missing key, null or a
// number yields the fallback.
std::string text_or(const Json& options, const char* key, std::string fallback = "") {
    if (options.is_object() && options.contains(key) && options[key].is_string()) return options[key].get<std::string>();
    return fallback;
}

// Only a real boolean true counts; the string "true" or the number 1 are false.
bool flag(const Json& options, const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// Non-object entries are skipped and non-string extensions dropped, but a filter with no
// extensions is kept, so positions here match those in gtk_filters.
std::vector<Filter> filters_of(const Json& options) {
    std::vector<Filter> out;
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return out;
    for (const auto& f : options["filters"]) {
        if (!f.is_object()) continue;
        Filter filter{text_or(f, "name"), {}};
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& e : f["extensions"])
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        out.push_back(std::move(filter));
    }
    return out;
}

// "*.mp4" matching any letter case: "*.[mM][pP]4".
std::string case_free_pattern(const std::string& ext) {
    // Letters become case pairs and glob characters are bracketed so they match literally: "m?4"
    // becomes "*.[mM][?]4".
    std::string p = "*.";
    for (unsigned char c : ext) {
        if (std::isalpha(c)) {
            p += '[';
            p += char(std::tolower(c));
            p += char(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            p += '[';
            p += char(c);
            p += ']';
        } else {
            p += char(c);
        }
    }
    return p;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string take_filename(GtkFileChooser* chooser) {
    // GTK hands back a new string or null; null becomes empty, which callers treat as no choice.
    gchar* f = gtk_file_chooser_get_filename(chooser);
    std::string out = f ? f : "";
    g_free(f);
    return out;
}

// The stand-in: answers come from the file, requests are appended to
// "<file>.log" as JSON lines.
class StandIn {
public:
    explicit StandIn(std::string file) : file_(std::move(file)) {}
    // Reads the whole answer file on the first call, logs every request, including ones past the
    // last answer, and returns answers in order; once they run out, or when a line fails to parse,
    // it answers null.
    Json answer(std::string_view op, const Json& args) {
        if (!loaded_) {
            std::ifstream in(file_);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) answers_.push_back(line);
            loaded_ = true;
        }
        std::ofstream(file_ + ".log", std::ios::app) << to_compact_json(Json{{"op", std::string(op)}, {"args", args}})
                                                     << "\n";
        if (next_ >= answers_.size()) return nullptr;
        auto parsed = parse_json(answers_[next_++]);
        return parsed ? std::move(parsed).value() : Json(nullptr);
    }

private:
    std::string file_;
    bool loaded_ = false;
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
};

class DialogPlugin final : public Plugin {
public:
    DialogPlugin() {
        if (const char* f = std::getenv("NABRISK_DIALOG_STANDIN"); f && *f) stand_in_.emplace(f);
    }

    std::string_view name() const override { return "dialog"; }
    std::string page_script() const override { return dialog_script(); }

    bool handle(PluginHost& host, std::string_view op, const Json& args, Responder respond) override {
        if (op != "open" && op != "save" && op != "message") return false;
        if (stand_in_) {
            respond(stand_in_->answer(op, args));
            return true;
        }
        // Missing options become an empty object; the message text itself is read from args, not
        // from options.
        Json options = args.is_object() && args.contains("options") ? args["options"] : Json::object();
        if (op == "open") open(host, options, std::move(respond));
        if (op == "save") save(host, options, std::move(respond));
        if (op == "message") message(host, text_or(args, "message"), options, std::move(respond));
        return true;
    }

private:
    // One per open dialog, owned through the signal until destroy frees it; gtk_filters matches
    // filters index by index.
    struct Chooser {
        GtkFileChooserNative* dialog;
        std::vector<Filter> filters;
        std::vector<GtkFileFilter*> gtk_filters;
        Responder respond;
        GtkWindow* parent;
        bool save = false, multiple = false;
    };

    static void add_filters(Chooser* c) {
        for (const auto& f : c->filters) {
            GtkFileFilter* gf = gtk_file_filter_new();
            gtk_file_filter_set_name(gf, f.name.c_str());
            for (const auto& e : f.extensions) gtk_file_filter_add_pattern(gf, case_free_pattern(e).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(c->dialog), gf);  // takes the floating reference
            // Kept only to compare against the current filter in finish_save.
            c->gtk_filters.push_back(gf);
        }
    }

    // A folder opens the chooser there; otherwise the existing parent folder is used, and save
    // prefills the name while open preselects an existing file. For save, "/data/clip.mp4" gives
    // folder "/data" and name "clip.mp4".
    static void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
        if (path.empty()) return;
        if (is_dir(path)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
            return;
        }
        auto parent = paths::parent(path);
        auto name = paths::file_name(path);
        if (parent && !parent->empty() && is_dir(*parent)) gtk_file_chooser_set_current_folder(chooser, parent->c_str());
        if (save && name) gtk_file_chooser_set_current_name(chooser, name->c_str());
        else if (exists(path)) gtk_file_chooser_set_filename(chooser, path.c_str());
    }

    static Chooser* make_chooser(PluginHost& host, const Json& options, GtkFileChooserAction action,
                                 const char* accept, Responder respond) {
        std::string title = text_or(options, "title");
        auto* c = new Chooser{gtk_file_chooser_native_new(title.c_str(), host.main_window(), action, accept, nullptr),
                              filters_of(options), {}, std::move(respond), host.main_window()};
        // Modal, so the main window takes no input while a chooser is open.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(c->dialog), TRUE);
        add_filters(c);
        return c;
    }

    void open(PluginHost& host, const Json& options, Responder respond) {
        bool folder = flag(options, "directory");
        Chooser* c = make_chooser(host, options, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  "_Open", std::move(respond));
        // Kept so on_response knows whether to answer an array or a single path.
        c->multiple = flag(options, "multiple");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(c->dialog), c->multiple);
        set_default_path(GTK_FILE_CHOOSER(c->dialog), text_or(options, "defaultPath"), false);
        g_signal_connect(c->dialog, "response", G_CALLBACK(on_response), c);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(c->dialog));
    }

    void save(PluginHost& host, const Json& options, Responder respond) {
        Chooser* c = make_chooser(host, options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", std::move(respond));
        c->save = true;
        // GTK confirms overwrites only for the typed name; a name extended later in finish_save is
        // checked by confirm_replace.
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(c->dialog), TRUE);
        set_default_path(GTK_FILE_CHOOSER(c->dialog), text_or(options, "defaultPath"), true);
        g_signal_connect(c->dialog, "response", G_CALLBACK(on_response), c);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(c->dialog));
    }

    // Accept answers a path or an array of paths (an empty array becomes null); any other response
    // answers null. Save results go to finish_save, which responds and frees on its own, hence the
    // early return.
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* c = static_cast<Chooser*>(data);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        Json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (c->multiple) {
                answer = Json::array();
                GSList* files = gtk_file_chooser_get_filenames(chooser);
                for (GSList* f = files; f; f = f->next) {
                    answer.push_back(utf8_path(static_cast<char*>(f->data)));
                    g_free(f->data);
                }
                g_slist_free(files);
                if (answer.empty()) answer = nullptr;
            } else {
                std::string path = take_filename(chooser);
                if (!path.empty() && c->save) return finish_save(c, chooser, path);
                if (!path.empty()) answer = utf8_path(path);
            }
        }
        // Every path through here responds exactly once, then frees the chooser.
        c->respond(answer);
        destroy(c);
    }

    // A typed name without an extension gets the chosen filter's first
    // one; a file of that new name is only replaced after asking.
    static void finish_save(Chooser* c, GtkFileChooser* chooser, std::string path) {
        auto name = paths::file_name(path);
        // Without a matching current filter the first one is used: "cut" with extensions ["mp4",
        // "mov"] becomes "cut.mp4"; a first extension of "*" leaves the name as typed.
        if (name && !paths::extension(*name) && !c->filters.empty()) {
            const Filter* chosen = &c->filters[0];
            GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
            for (std::size_t i = 0; i < c->gtk_filters.size(); ++i)
                if (c->gtk_filters[i] == current) chosen = &c->filters[i];
            if (!chosen->extensions.empty() && chosen->extensions[0] != "*") {
                path += "." + chosen->extensions[0];
                if (exists(path) && !confirm_replace(c->parent, path)) {
                    // Declining the replacement answers null, as a cancelled save does.
                    c->respond(nullptr);
                    destroy(c);
                    return;
                }
            }
        }
        c->respond(utf8_path(path));
        destroy(c);
    }

    static bool confirm_replace(GtkWindow* parent, const std::string& path) {
        auto name = paths::file_name(path).value_or(path);
        GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                              "A file named \"%s\" already exists. Do you want to replace it?",
                                              name.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
        // Runs a nested loop and blocks until the user picks Yes or No.
        gint r = gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        return r == GTK_RESPONSE_YES;
    }

    static std::string utf8_path(const std::string& p) {
        // The answer carries a UTF-8 display form of the file name; the raw path is used if none
        // comes back.
        gchar* u = g_filename_display_name(p.c_str());
        std::string out = u ? u : p;
        g_free(u);
        return out;
    }

    static void destroy(Chooser* c) {
        // Drops the chooser's reference to the native dialog before freeing the Chooser.
        g_object_unref(c->dialog);
        delete c;
    }

    // A message with one or two buttons; answers the label of the pressed
    // button (closing the box counts as the last button).
    void message(PluginHost& host, const std::string& text, const Json& options, Responder respond) {
        std::string kind = text_or(options, "kind", "info");
        // Any kind other than "warning" or "error" shows as info.
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
        Json buttons = options.is_object() && options.contains("buttons") ? options["buttons"] : Json::object();
        std::string ok = text_or(buttons, "ok", "OK");
        bool has_cancel = buttons.is_object() && buttons.contains("cancel") && buttons["cancel"].is_string();
        std::string cancel = has_cancel ? buttons["cancel"].get<std::string>() : "";
        // A cancel button turns an info box into a question box.
        if (has_cancel && type == GTK_MESSAGE_INFO) type = GTK_MESSAGE_QUESTION;

        GtkWidget* d = gtk_message_dialog_new(host.main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                              text.c_str());
        std::string title = text_or(options, "title", host.context().product_name);
        gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        if (has_cancel) gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), ok.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        struct Pending {
            Responder respond;
            std::string ok, closed;
        };
        // `closed` is the label answered for anything but OK: the cancel label when there is one,
        // else the OK label, so closing a one-button box answers its OK label.
        auto* p = new Pending{std::move(respond), ok, has_cancel ? cancel : ok};
        // The unary plus turns the captureless lambda into a plain function pointer for
        // G_CALLBACK; it responds, frees Pending and destroys the box.
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint r, gpointer data) {
                             auto* p = static_cast<Pending*>(data);
                             p->respond(Json(r == GTK_RESPONSE_OK ? p->ok : p->closed));
                             delete p;
                             gtk_widget_destroy(GTK_WIDGET(dialog));
                         }),
                         p);
        // Shown without blocking, unlike confirm_replace; the answer arrives through the response
        // signal.
        gtk_widget_show_all(d);
    }

    // Set only in the constructor, from the environment variable.
    std::optional<StandIn> stand_in_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace nabrisk::app
