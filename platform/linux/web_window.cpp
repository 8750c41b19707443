/*
 * Shows one web page in a GTK window through WebKitGTK. start_desktop sets engine switches in the
 * environment and starts GTK, then WebWindow::open builds a GtkWebWindow. Building makes the
 * top-level window, a content manager with an "ipc" message handler and a script run at document
 * start, and a web view with restricted settings and policy, menu and load handlers, then loads
 * start_url. Requests for the window's scheme reach serve_scheme, which finds the window through a
 * pointer stored on the view and answers from options.serve. Messages from the page go to
 * on_message, navigations pass through allow_navigation, and a close from the window manager only
 * calls on_close_request.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/web_window.hpp"

namespace marovale::platform {
namespace {

// The view stores its GtkWebWindow under this key for serve_scheme. The destructor clears it, so
// requests that arrive afterwards get "no page".
constexpr const char* kWindowKey = "marovale-web-window";
// Must match both the handler name the script uses and the detail of the
// "script-message-received::ipc" signal.
constexpr const char* kMessageChannel = "ipc";

// The page sees window.ipc.postMessage(text), forwarded to the program as text.
constexpr const char* kIpcScript = R"js((function () {
  const channel = window.webkit.messageHandlers.ipc;
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage(message) { channel.postMessage(String(message)); } }),
  });
})();)js";

class GtkWebWindow;
// Declared ahead because the scheme is registered inside the class, while the function needs the
// class's options() and so is defined after it.
void serve_scheme(WebKitURISchemeRequest* request, gpointer);

// Two switches of the web engine, for one small page whose idle cost is what matters: WebKit's
// memory pressure monitor reads /proc and the cgroup files every second, and the script JIT
// recompiles the page's few lines to little effect. Both are read from the environment as the
// engine and its web processes start, so they are set only until the page has arrived (its
// processes run by then) and taken away again: programs started later, such as the server by a
// command of that page, get the environment as it was.
struct EngineSwitch {
    const char* name;
    const char* value;
    // Records whether this program set the variable, so release removes only variables it set and
    // leaves values that came from the environment.
    bool set_here;
};
EngineSwitch engine_switches[] = {
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", false},
    {"JSC_useJIT", "0", false},
};

// A variable that already has a value is left alone, both by the check and by passing FALSE for
// overwrite.
void tune_web_engine() {
    for (auto& s : engine_switches) {
        if (g_getenv(s.name) == nullptr) s.set_here = g_setenv(s.name, s.value, FALSE);
    }
}

// Clearing set_here makes later calls do nothing, so the load events and the destructor can each
// call it.
void release_web_engine_tuning() {
    for (auto& s : engine_switches) {
        if (s.set_here) g_unsetenv(s.name);
        s.set_here = false;
    }
}

class GtkWebWindow final : public WebWindow {
public:
    explicit GtkWebWindow(WebWindowOptions options) : options_(std::move(options)) {}

    // Handlers tied to this object are disconnected first, so none fires into it while the widgets
    // are torn down. Destroying the window also destroys the view inside it.
    ~GtkWebWindow() override {
        release_web_engine_tuning();
        if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
        if (view_ != nullptr) {
            g_signal_handlers_disconnect_by_data(view_, this);
            g_object_set_data(G_OBJECT(view_), kWindowKey, nullptr);
        }
        if (window_ != nullptr) {
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(window_);
        }
    }

    // Order matters: the scheme is registered before the load, and the message handler is
    // connected and registered before the view exists. The script runs at document start, so
    // window.ipc is there before any page script.
    SysStatus build() {
        register_scheme(options_.scheme);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
        gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
        set_icon();
        paint_window_background();
        // on_delete always returns TRUE, so the window stays until the program closes it.
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

        content_ = webkit_user_content_manager_new();
        g_signal_connect(content_, "script-message-received::ipc", G_CALLBACK(on_script_message),
                         this);
        if (!webkit_user_content_manager_register_script_message_handler(content_,
                                                                         kMessageChannel)) {
            // Reset to null so the destructor does not disconnect from a freed object. The window
            // already exists; open drops the object, and the destructor destroys it.
            g_object_unref(content_);
            content_ = nullptr;
            return SysError{"the page message channel cannot be registered"};
        }
        WebKitUserScript* script = webkit_user_script_new(
            kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
        g_object_unref(content_);  // the view holds it now
        g_object_set_data(G_OBJECT(view_), kWindowKey, this);

        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // One small page: painting it on the processor costs less (and needs far less memory)
        // than a GL compositor, which without a GPU is a software renderer anyway.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        // Channels of 0 to 255 become 0.0 to 1.0, so 255 gives 1.0 and 128 about 0.502.
        GdkRGBA background{options_.background.r / 255.0, options_.background.g / 255.0,
                           options_.background.b / 255.0, options_.background.a / 255.0};
        webkit_web_view_set_background_color(view_, &background);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);

        gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_width, options_.min_height);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Connected before the load starts, so the committed event cannot be missed.
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        webkit_web_view_load_uri(view_, options_.start_url.c_str());
        gtk_widget_show_all(window_);
        return Done{};
    }

    // The result and any error are dropped; nothing is called back.
    void run_script(std::string script) override {
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void evaluate(std::string script,
                  std::function<void(SysResult<std::string>)> done) override {
        // Ownership of the heap copy passes to on_evaluated, which frees it after calling it
        // exactly once.
        auto* holder = new std::function<void(SysResult<std::string>)>(std::move(done));
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, on_evaluated, holder);
    }

    void request_close() override { gtk_window_close(GTK_WINDOW(window_)); }

    // Counts refused new windows as well as refused navigations.
    std::uint64_t refused_navigations() const override { return refused_navigations_; }

    const WebWindowOptions& options() const { return options_; }

private:
    static void register_scheme(const std::string& scheme) {
        // A scheme belongs to the process-wide web context, so it is registered only once;
        // each request finds its window through its view.
        static std::set<std::string> registered;
        if (registered.insert(scheme).second) {
            // The cache model belongs to the same process-wide context, so it is set once, with
            // the first scheme.
            webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                               WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
            webkit_web_context_register_uri_scheme(webkit_web_context_get_default(),
                                                   scheme.c_str(), serve_scheme, nullptr, nullptr);
        }
    }

    void set_icon() {
        // icon_rgba is icon_size by icon_size pixels of 8-bit RGBA, so rows are icon_size*4 bytes
        // long: 256 bytes for a 64-pixel icon.
        if (options_.icon_rgba == nullptr || options_.icon_size <= 0) return;
        // This pixbuf only wraps the caller's bytes without copying or freeing them; the copy
        // gives the window pixels of its own.
        GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(
            options_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, options_.icon_size, options_.icon_size,
            options_.icon_size * 4, nullptr, nullptr);
        GdkPixbuf* icon = gdk_pixbuf_copy(borrowed);
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
        g_object_unref(icon);
        g_object_unref(borrowed);
    }

    void paint_window_background() {
        char css[96];
        // Red 18, green 52 and blue 86 give "#123456"; the whole rule is under 40 characters, well
        // inside the buffer.
        std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }",
                      options_.background.r, options_.background.g, options_.background.b);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                       GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context keeps its own reference, so the provider stays in use after this
        // unref.
        g_object_unref(provider);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        if (window->options_.on_close_request) window->options_.on_close_request();
        return TRUE;  // the program closes the window, or not
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Non-string values are ignored, as is every message when no on_message is set.
        if (!jsc_value_is_string(value) || !window->options_.on_message) return;
        gchar* text = jsc_value_to_string(value);
        const gchar* page = webkit_web_view_get_uri(window->view_);
        // The second argument is the view's current URI, or empty if it has none.
        window->options_.on_message(text != nullptr ? text : "", page != nullptr ? page : "");
        g_free(text);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        auto* window = static_cast<GtkWebWindow*>(self);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A reload would put the page back to its first state behind the program's back.
            bool reload = webkit_navigation_action_get_navigation_type(action) ==
                          WEBKIT_NAVIGATION_TYPE_RELOAD;
            bool allowed = !reload && uri != nullptr && window->options_.allow_navigation &&
                           window->options_.allow_navigation(uri);
            if (allowed) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
                ++window->refused_navigations_;
            }
            return TRUE;
        }
        // Requests to open a new window, for example from links targeting a new one, are always
        // refused and counted.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            ++window->refused_navigations_;
            return TRUE;
        // Other kinds, such as responses, keep WebKit's default handling.
        default:
            return FALSE;
        }
    }

    // Copying and selecting stay; going anywhere, reloading and inspecting do not.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        // Collected first and removed afterwards, since removing items while walking the list
        // would free the node being walked.
        std::vector<WebKitContextMenuItem*> unwanted;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
            auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
            switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                break;
            default:
                unwanted.push_back(entry);
            }
        }
        for (auto* entry : unwanted) webkit_context_menu_remove(menu, entry);
        return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
    }

    // The switches must stay set until the page's processes have started; whichever of the two
    // events comes first releases them, and the later call does nothing.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
            release_web_engine_tuning();
        }
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;  // no second window, ever
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
        // Taking the holder back into a unique_ptr frees it on every return path.
        std::unique_ptr<std::function<void(SysResult<std::string>)>> done(
            static_cast<std::function<void(SysResult<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
            std::string text = error != nullptr ? error->message : "the script failed";
            if (error != nullptr) g_error_free(error);
            (*done)(SysError{text});
            return;
        }
        // With indent 0 the JSON is compact: "1+1" gives "2", and a string result keeps its
        // quotes. A value with no JSON form gives null here.
        gchar* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
    }

    WebWindowOptions options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::uint64_t refused_navigations_ = 0;
};

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // A view that is gone, or a window whose pointer has already been cleared, is answered as not
    // found.
    auto* window = view != nullptr
                       ? static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey))
                       : nullptr;
    if (window == nullptr || !window->options().serve) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    SchemeReply reply = window->options().serve(webkit_uri_scheme_request_get_uri(request));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        reply.body.data(), static_cast<gssize>(reply.body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The header name is matched without regard to case, and its value also becomes the
        // response's content type.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

// If build fails, the unique_ptr destroys the half-built window through its destructor.
SysResult<std::unique_ptr<WebWindow>> WebWindow::open(WebWindowOptions options) {
    auto window = std::make_unique<GtkWebWindow>(std::move(options));
    auto built = window->build();
    if (!built) return SysError{built.error()};
    return std::unique_ptr<WebWindow>(std::move(window));
}

SysStatus start_desktop() {
    // The switches must be in the environment before GTK and the web engine start.
    tune_web_engine();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        // With DISPLAY set to ":1" the message reads "cannot open display :1"; without DISPLAY it
        // is just "cannot open display".
        return SysError{std::string("cannot open display") + (display != nullptr ? " " : "") +
                        (display != nullptr ? display : "")};
    }
    return Done{};
}

void show_error_message(std::string_view caption, std::string_view text) {
    std::string body(text);
    // Without a default display, the text goes to stderr and the caption is dropped.
    if (gdk_display_get_default() == nullptr) {
        std::fprintf(stderr, "%s\n", body.c_str());
        return;
    }
    // The first line is the message, the rest its details.
    std::string primary = body, secondary;
    if (auto cut = body.find('\n'); cut != std::string::npos) {
        primary = body.substr(0, cut);
        secondary = body.substr(cut + 1);
    }
    // Passing the text through "%s" keeps any '%' in it from being read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", primary.c_str());
    if (!secondary.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 secondary.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    // Blocks in a nested main loop until the dialog's button is pressed or the dialog is closed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace marovale::platform
