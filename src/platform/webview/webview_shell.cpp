/*
 * Runs the application's windows on GTK and WebKitGTK and carries calls and events between their
 * pages and the back end. A page's message enters at on_script_message and goes to handle_call,
 * which answers shell commands here and hands the rest to the invoker; back-end events travel the
 * other way, through a window's WindowSink into a script run in its page. Window records belong to
 * the GTK thread, which other threads reach through post_to_gtk; only the set of labels is shared
 * under a lock. The loop started by run ends when the last window record is erased.
 */
#include "platform/webview/webview_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "core/json_nesting.hpp"
#include "core/logging.hpp"
#include "corvane/version.hpp"
#include "platform/assets/asset_source.hpp"
#include "platform/shell/shell_permissions.hpp"
#include "platform/webview/close_signals.hpp"
#include "platform/webview/compat.hpp"
#include "platform/webview/dialogs.hpp"
#include "platform/webview/glib_handles.hpp"
#include "platform/webview/page_scripts.hpp"

namespace corvane::platform {
namespace {

using nlohmann::json;

constexpr const char* k_scheme = "corvane";
constexpr const char* k_host = "app";
constexpr const char* k_message_handler = "corvane";
constexpr int k_grip = 6;  // pixels of the frameless window's resize border

// Runs `fn` on the GTK thread; safe from any thread.
void post_to_gtk(std::function<void()> fn) {
  // GLib carries only a pointer, so the function lives on the heap until the destroy callback
  // deletes it after its single run. The default priority puts it level with ordinary events
  // instead of behind them, as an idle source would be by default.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string reply_text(const InvokeReply& reply) {
  using ordered = nlohmann::ordered_json;
  // The ordered type keeps "ok" in front: a successful reply with a null value reads
  // {"ok":true,"value":null}. Bytes that are not UTF-8 are replaced when dumping, where the
  // default handling would throw and leave the page without an answer.
  ordered out = reply.ok ? ordered{{"ok", true}, {"value", reply.value}}
                         : ordered{{"ok", false}, {"error", reply.error}};
  return out.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

}  // namespace

namespace webview_detail {

// The last mouse press in a page. A page asks for a window drag by a message that arrives after
// the GDK event is gone, yet GTK needs that event's button, position and time to begin the drag.
struct Press {
  guint button = 1;
  gint x_root = 0, y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
};

// One window's record. Its address is the data of the window's signal handlers, so it must not
// move or go while they can still run: the map holds it by unique_ptr, and on_destroy leaves
// erasing it to a later task.
struct ShellWindow {
  WebviewShell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK: destroyed with the window
  GtkWidget* frame = nullptr;   // the event box that carries the resize grips
  WebKitWebView* view = nullptr;
  // Keyed by id, so that a page may listen for one event several times; the window stops hearing
  // it only when the last of those ids is gone.
  std::map<int, std::string> listeners;  // listen id -> event name
  std::shared_ptr<EventSink> sink;
  Press last_press;
  // Matches GTK's own default for a new window, so the grips stay off until apply_decorations says
  // otherwise.
  bool decorated = true;

  bool listens_to(std::string_view event) const {
    for (const auto& [id, name] : listeners) {
      if (name == event) return true;
    }
    return false;
  }
};

// Receives back-end events for one window; hops to the GTK thread.
class WindowSink final : public EventSink {
 public:
  WindowSink(WebviewShell::Impl* shell, std::string label)
      : shell_(shell), label_(std::move(label)) {}
  std::string window_label() const override { return label_; }
  void deliver(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  WebviewShell::Impl* shell_;
  // The window is named by label and not by pointer: an event still queued when its window is gone
  // finds no record and is dropped.
  std::string label_;
};

}  // namespace webview_detail

using webview_detail::Press;
using webview_detail::ShellWindow;
using webview_detail::WindowSink;

// Holds all state of the shell. The signal handlers are static because GTK calls them as plain C
// functions; they get back to this object through the ShellWindow, or the Impl itself, passed as
// their data.
class WebviewShell::Impl {
 public:
  explicit Impl(WebviewShellOptions options)
      : options_(std::move(options)),
        dialogs_(options_.test_dialogs
                     ? make_test_dialogs(options_.test_dialog_path, options_.test_dialog_log)
                     : make_native_dialogs()) {}

  // Builds the shared web context and opens the main window. GTK must be initialised already. The
  // scheme is registered before the first window because that window loads its page at once. The
  // invoker and the registry are borrowed and must live as long as windows do.
  void start(CommandInvoker& invoker, EventSinkRegistry& sinks) {
    invoker_ = &invoker;
    sinks_ = &sinks;
    auto manager = glib::Object<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", (options_.data_dir / "data").c_str(), "base-cache-directory",
        (options_.data_dir / "cache").c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    compat::prepare_context(context_.get());
    webkit_web_context_register_uri_scheme(context_.get(), k_scheme, &Impl::on_scheme_request, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    // The secure mark makes the pages count as a secure context, which some web APIs require.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
    // Automation needs three parts to agree: the permission on the context, the property
    // create_window sets on each view, and on_automation, which offers the main window's view to
    // the session.
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Impl::on_automation),
                       this);
    }
    ShellWindow& main = create_window("main", "index.html", k_product_name, 1280, 720, true);
    // Maximized before it is shown, so the window does not first appear at 1280 by 720; that size
    // is what it returns to when unmaximized.
    gtk_window_maximize(GTK_WINDOW(main.window));
    gtk_widget_show_all(main.window);
  }

  // Answers from the locked set and not from the window map, since callers may be on any thread.
  // The result is a sorted copy that may be out of date once the lock is released.
  std::vector<std::string> labels() const {
    std::lock_guard lock(labels_mutex_);
    return {labels_.begin(), labels_.end()};
  }
  bool exists(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(std::string(label));
  }
  // Goes through create_popup, so a window the back end asks for meets the same checks as one a
  // page asks for. The outcome is not reported to the caller.
  void create_window(std::string label, std::string page, std::string query) {
    post_to_gtk([this, label, page, query] {
      // The page "log.html" with the query "id=4" becomes "log.html?id=4"; an empty query adds no
      // question mark.
      json args{{"label", label}, {"url", query.empty() ? page : page + "?" + query}};
      (void)create_popup(args);
    });
  }
  // Runs the page's unload handlers without first sending the close-request event, unlike the
  // overload that takes a ShellWindow.
  void request_close(std::string label) {
    post_to_gtk([this, label] {
      if (auto* w = find(label)) webkit_web_view_try_close(w->view);
    });
  }
  // Takes the window down without asking the page: neither its close listener nor its unload
  // handlers can hold it.
  void destroy(std::string label) {
    post_to_gtk([this, label] {
      if (auto* w = find(label)) gtk_widget_destroy(w->window);
    });
  }
  void set_decorations(std::string label, bool on) {
    post_to_gtk([this, label, on] {
      if (auto* w = find(label)) apply_decorations(*w, on);
    });
  }
  // Stored without a lock and read by notify on the GTK thread, so it has to be set before run to
  // be in place for the main window's creation.
  void set_event_handler(std::function<void(const WindowEvent&)> handler) {
    on_window_event_ = std::move(handler);
  }
  void set_save_choice_recorder(std::function<void(const std::string&)> record) {
    record_save_choice_ = std::move(record);
  }

  // A dialog the back end opens itself, over the main window; `done` runs on the GTK
  // thread with the answer.
  void show_dialog(std::string kind, json args, std::function<void(json)> done) {
    post_to_gtk([this, kind = std::move(kind), args = std::move(args), done = std::move(done)] {
      // Looked up when the task runs, because the main window may be gone by then; the dialog then
      // opens without a parent.
      ShellWindow* main = find("main");
      GtkWindow* parent = main ? GTK_WINDOW(main->window) : nullptr;
      dialogs_->show(parent, kind, args, [this, kind, done](json value) {
        // Recorded before the answer is passed on, so that whoever receives the path can write to
        // it at once.
        record_if_saved(kind, value);
        done(std::move(value));
      });
    });
  }

  // A message box with no window behind it, on the calling (main) thread before run().
  void show_message_alone(const std::string& text) {
    // Called directly, since no loop runs yet that would take a posted task. A native box blocks
    // here until it is answered, and GTK must have been initialised by open_display.
    dialogs_->show(nullptr, "message",
                   json{{"title", k_product_name}, {"message", text}, {"kind", "error"}},
                   [](json) {});
  }

  void deliver_event(const std::string& label, const std::string& event,
                     const nlohmann::ordered_json& payload) {
    // Events are not kept for later: a page that starts to listen after this point does not get
    // them.
    if (auto* w = find(label); w && w->listens_to(event)) evaluate(*w, event, payload);
  }

 private:
  // Only a save answer makes a path writable for the pages: a file the user picked to
  // open (a CSV to import, a package to inspect) must stay out of reach of a text write.
  void record_if_saved(std::string_view kind, const json& value) const {
    if (kind == "save" && value.is_string() && record_save_choice_)
      record_save_choice_(value.get<std::string>());
  }

  // ---- windows ------------------------------------------------------------------

  ShellWindow* find(std::string_view label) {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Builds a window, wires it up and starts loading its page, but leaves showing it to the caller,
  // who may still change its state. The label must be unused: the map would not take a second
  // record under it, and the returned reference would dangle. create_popup checks this beforehand.
  ShellWindow& create_window(const std::string& label, const std::string& page,
                             const std::string& title, int width, int height, bool resizable) {
    auto owned = std::make_unique<ShellWindow>();
    ShellWindow& w = *owned;
    w.shell = this;
    w.label = label;

    auto content = glib::Object<WebKitUserContentManager>(webkit_user_content_manager_new());
    // Injected at document start, so the page's own scripts already find the label, and in the top
    // frame only. The manager keeps its own reference to the script.
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> identity(
        webkit_user_script_new(scripts::window_identity(label).c_str(),
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_add_script(content.get(), identity.get());
    // Connected before the handler is registered, so that no message can arrive unheard. The
    // detail after "::" has to equal the registered name.
    g_signal_connect(
        content.get(),
        (std::string("script-message-with-reply-received::") + k_message_handler).c_str(),
        G_CALLBACK(&Impl::on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), k_message_handler, nullptr);

    glib::Object<WebKitSettings> settings(webkit_settings_new());
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);

    // The context, the content manager and the automation mark can be given only while the view is
    // constructed, hence g_object_new with properties instead of setters afterwards.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                          "user-content-manager", content.get(), "settings",
                                          settings.get(), "is-controlled-by-automation",
                                          static_cast<gboolean>(options_.automation), nullptr));
    // Keeps the view from showing white until the page has painted.
    const GdkRGBA black{0, 0, 0, 1};
    webkit_web_view_set_background_color(w.view, &black);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(&Impl::on_create), &w);
    g_signal_connect(w.view, "permission-request", G_CALLBACK(&Impl::on_permission), &w);
    g_signal_connect(w.view, "close", G_CALLBACK(&Impl::on_view_close), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(&Impl::on_press), &w);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(w.window), resizable);
    gtk_window_set_icon(GTK_WINDOW(w.window), window_icon());
    // The view fills the window, so the pointer events for resizing need a widget of their own:
    // the event box shows through as a border around the view when update_grips gives it a width.
    w.frame = gtk_event_box_new();
    // Without the motion mask the box would get no pointer movement, and the cursor would not
    // change over the edges.
    gtk_widget_add_events(w.frame, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(w.frame, "button-press-event", G_CALLBACK(&Impl::on_grip_press), &w);
    g_signal_connect(w.frame, "motion-notify-event", G_CALLBACK(&Impl::on_grip_motion), &w);
    // The containers take over the floating references, so destroying the window releases the
    // frame and the view with it.
    gtk_container_add(GTK_CONTAINER(w.frame), GTK_WIDGET(w.view));
    gtk_container_add(GTK_CONTAINER(w.window), w.frame);
    paint_black(w.window);
    paint_black(w.frame);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(&Impl::on_delete), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(&Impl::on_destroy), &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(&Impl::on_window_state), &w);

    w.sink = std::make_shared<WindowSink>(this, label);
    sinks_->add_sink(w.sink);
    {
      // The lock covers the insertion alone. Holding it as far as notify would deadlock as soon as
      // the handler asked for labels() or exists().
      std::lock_guard lock(labels_mutex_);
      labels_.insert(label);
    }
    // Only the ownership moves; the record stays where it is, so `w` and the pointers given to the
    // signals remain valid.
    windows_.emplace(label, std::move(owned));
    // Loading starts once the sink, the label and the record are in place, so that events meant
    // for the new page find its window.
    webkit_web_view_load_uri(w.view, (std::string(k_page_origin) + "/" + page).c_str());
    notify({WindowEvent::Kind::created, label});
    return w;
  }

  // Makes one plain 32 by 32 icon on first use and shares it between the windows; it is kept until
  // the process ends.
  static GdkPixbuf* window_icon() {
    static GdkPixbuf* icon = [] {
      GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
      gdk_pixbuf_fill(pixbuf, 0x001C37FF);
      return pixbuf;
    }();
    return icon;
  }

  static void paint_black(GtkWidget* widget) {
    static GtkCssProvider* provider = [] {
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, "* { background-color: #000000; }", -1, nullptr);
      return css;
    }();
    // A provider added to a style context styles that widget alone and not its children, which is
    // why the window and the frame are each painted.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  void apply_decorations(ShellWindow& w, bool on) {
    // Stored first, because update_grips reads it to decide on the border.
    w.decorated = on;
    gtk_window_set_decorated(GTK_WINDOW(w.window), on);
    update_grips(w);
  }

  // A frameless window that is not maximized keeps a thin border for resizing.
  static void update_grips(ShellWindow& w) {
    // A window that is not realized yet has no GdkWindow; it counts as neither maximized nor
    // fullscreen, so a new frameless pop-up gets its grips before it is shown.
    const GdkWindowState state = gtk_widget_get_window(w.window)
                                     ? gdk_window_get_state(gtk_widget_get_window(w.window))
                                     : GdkWindowState(0);
    const bool grips =
        !w.decorated && !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
    // An undecorated window in its normal state gets 6 pixels; maximizing it or turning
    // decorations on brings this back to 0, and the page then reaches the window's edge.
    gtk_container_set_border_width(GTK_CONTAINER(w.frame), grips ? k_grip : 0);
  }

  void notify(const WindowEvent& event) {
    if (on_window_event_) on_window_event_(event);
  }

  // Tells the remaining windows that listen for it that `label` is gone.
  void announce_destroyed(const std::string& label) {
    const json payload = {{"label", label}};
    // on_destroy erases the closed window's record before calling this, so the loop meets only
    // windows that remain.
    for (auto& entry : windows_) {
      ShellWindow& other = *entry.second;
      if (other.listens_to(k_window_destroyed_event)) {
        evaluate(other, k_window_destroyed_event, payload);
      }
    }
  }

  // Starts the script and does not wait for it: with no callback given, neither its result nor an
  // error comes back. The -1 says that the text ends at its null character.
  void evaluate(ShellWindow& w, std::string_view event, const nlohmann::ordered_json& payload) {
    const std::string script = scripts::dispatch_event(event, payload);
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // ---- page calls -----------------------------------------------------------------

  using Done = std::function<void(InvokeReply)>;

  // Sends one page call down one of two ways and sees that `done` gets its reply. `done` touches
  // JavaScript objects, so it has to run on the GTK thread; a reply from the invoker, which may
  // come on another thread, is therefore posted.
  void handle_call(ShellWindow& w, const std::string& command, json args, Done done) {
    if (!is_shell_command(command)) {
      invoker_->invoke(w.label, command, std::move(args), [done](InvokeReply reply) {
        post_to_gtk([done, reply = std::move(reply)] { done(reply); });
      });
      return;
    }
    const auto label = w.label;
    // Judged by the label in the window's own record. The "label" argument a page sends only picks
    // the target of a command and does not say who is asking.
    if (auto allowed = check_shell_call(command, label, true); !allowed) {
      done(InvokeReply::failure(allowed.error()));
      return;
    }
    run_shell_command(w, command, args, std::move(done));
  }

  // Gives an empty string for a key that is missing or not a string; callers treat both as not
  // given.
  static std::string arg_text(const json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // The window a window command aims at: the caller's own, or another one by label.
  ShellWindow* target_of(ShellWindow& caller, const json& args) {
    const std::string label = arg_text(args, "label");
    return label.empty() ? &caller : find(label);
  }

  // Carries out a shell command that handle_call has already allowed. Each branch answers `done`
  // itself or falls through to the shared null answer at the end; only dialogs answer later, from
  // a posted task.
  void run_shell_command(ShellWindow& w, const std::string& key, const json& args, Done done) {
    // Seven leading characters are skipped and the bar ends the plugin's name. With "event|listen"
    // after them the bar is at index 12, so the plugin is the 12 - 7 = 5 characters from index 7,
    // and the name starts at 13.
    const std::string name = key.substr(key.find('|') + 1);
    const std::string plugin = key.substr(7, key.find('|') - 7);
    if (plugin == "event") {
      if (name == "listen" || name == "unlisten") {
        const auto id = args.value("id", 0);
        if (name == "listen") {
          // Listening again under an id in use replaces its event; unlistening an unknown id does
          // nothing and still succeeds.
          w.listeners[id] = arg_text(args, "event");
        } else {
          w.listeners.erase(id);
        }
        return done(InvokeReply::success(nullptr));
      }
      const std::string event = arg_text(args, "event");
      const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
      // An empty target means every window that listens for the event, the sender included.
      const std::string target = name == "emit_to" ? arg_text(args, "target") : std::string();
      for (auto& [label, other] : windows_) {
        if ((target.empty() || label == target) && other->listens_to(event)) {
          evaluate(*other, event, payload);
        }
      }
      return done(InvokeReply::success(nullptr));
    }
    if (plugin == "app") {
      if (name == "name") return done(InvokeReply::success(k_product_name));
      if (name == "identifier") return done(InvokeReply::success(k_identifier));
      if (name == "version") return done(InvokeReply::success(k_version));
      return done(InvokeReply::success("deb"));
    }
    if (plugin == "dialog") {
      // Shown from the main loop, not from inside the message callback.
      GtkWindow* parent = GTK_WINDOW(w.window);
      post_to_gtk([this, parent, name, args, done] {
        dialogs_->show(parent, name, args, [this, name, done](json value) {
          // As in show_dialog, the path is recorded before the page hears of it, so a write the
          // page sends straight after finds it known.
          record_if_saved(name, value);
          done(InvokeReply::success(std::move(value)));
        });
      });
      return;
    }
    if (plugin == "webview") return done(create_popup(args));
    if (name == "get_all_windows") return done(InvokeReply::success(labels()));

    // From here on a command acts on one window. The names that ask for something return at once
    // with their value, while those that change the window share the null success at the end.
    ShellWindow* target = target_of(w, args);
    if (!target) return done(InvokeReply::failure("window not found"));
    GtkWindow* window = GTK_WINDOW(target->window);
    if (name == "is_maximized")
      return done(InvokeReply::success(gtk_window_is_maximized(window) != FALSE));
    if (name == "title") return done(InvokeReply::success(gtk_window_get_title(window)));
    if (name == "minimize") {
      gtk_window_iconify(window);
    } else if (name == "maximize") {
      gtk_window_maximize(window);
    } else if (name == "unmaximize") {
      gtk_window_unmaximize(window);
    } else if (name == "internal_toggle_maximize") {
      gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    } else if (name == "show") {
      gtk_widget_show_all(target->window);
    } else if (name == "set_focus") {
      gtk_window_present(window);
    } else if (name == "close") {
      // With a ShellWindow as its argument this picks the overload that first gives a listening
      // page the chance to hold the close.
      request_close(*target);
    } else if (name == "destroy") {
      // The target may be the caller itself. Its record outlives this call, because on_destroy
      // erases it in a posted task.
      gtk_widget_destroy(target->window);
    } else if (name == "start_dragging") {
      // The window manager takes over from the press the user is still holding, so the drag is
      // given that press and not the present pointer position.
      const Press& p = target->last_press;
      gtk_window_begin_move_drag(window, static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
    } else {
      return done(InvokeReply::failure("Command " + key + " not found"));
    }
    done(InvokeReply::success(nullptr));
  }

  // Opens a further window for a page or for the back end. A label in use or a request the check
  // refuses is answered with a failure, and nothing has been created by then.
  InvokeReply create_popup(const json& args) {
    const std::string label = arg_text(args, "label");
    std::string url = arg_text(args, "url");
    if (find(label)) {
      return InvokeReply::failure("a window with the label " + label + " already exists");
    }
    if (auto allowed = check_window_request(label, url); !allowed) {
      return InvokeReply::failure(allowed.error());
    }
    while (url.starts_with("/")) url.erase(0, 1);
    std::string title = arg_text(args, "title");
    if (title.empty()) title = k_product_name;
    // create_window puts one slash between origin and page, which is why leading slashes were
    // removed: "/popup.html" and "popup.html" load the same address. An empty address falls back
    // to "popup.html".
    ShellWindow& w =
        create_window(label, url.empty() ? "popup.html" : url, title, args.value("width", 900),
                      args.value("height", 700), args.value("resizable", true));
    // Pop-ups are frameless unless the request says otherwise. This is settled before showing, so
    // the window does not appear with a frame and then lose it.
    apply_decorations(w, args.value("decorations", false));
    gtk_widget_show_all(w.window);
    return InvokeReply::success(nullptr);
  }

  // ---- signal handlers ------------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    auto context = glib::ref(jsc_value_get_context(message));
    // The reply is WebKit's and is used after this handler has returned, when a command answers
    // late; a reference of our own keeps it alive until `done` is dropped.
    webkit_script_message_reply_ref(reply);
    auto answer =
        std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
    // Shared and not unique ownership, because std::function needs a closure that can be copied.
    auto context_shared = std::shared_ptr<JSCContext>(context.release(), g_object_unref);
    Done done = [answer, context_shared](InvokeReply result) {
      glib::Object<JSCValue> value(
          jsc_value_new_string(context_shared.get(), reply_text(result).c_str()));
      webkit_script_message_reply_return_value(answer.get(), value.get());
    };
    // Stays null for a message that is not a string or is nested too deeply, and text that does
    // not parse gives a discarded value. None of these is an object, so all end in the same
    // "invalid message".
    json request;
    if (jsc_value_is_string(message)) {
      const std::string text = glib::take_string(jsc_value_to_string(message));
      // Copying a deeper request into the call would recurse once per level.
      if (!json_nests_deeper_than(text)) request = json::parse(text, nullptr, false);
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      done(InvokeReply::failure("invalid message"));
      return TRUE;
    }
    // Missing arguments, or ones that are not an object, become an empty object, on which the
    // later lookups by key work.
    json args = request.value("args", json::object());
    if (!args.is_object()) args = json::object();
    w.shell->handle_call(w, request["cmd"].get<std::string>(), std::move(args), std::move(done));
    // TRUE tells WebKit that the reply is being dealt with, even if it is returned only later.
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin = std::string(k_scheme) + "://" + k_host;
    if (!(uri == origin || uri.starts_with(origin + "/") || uri.starts_with(origin + "?"))) {
      glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    Asset asset = lookup_asset(uri.substr(origin.size()));
    const gsize size = asset.body.size();
    // g_bytes_new copies the body, so the stream can be read after `asset` has gone out of scope.
    glib::Bytes bytes(g_bytes_new(asset.body.data(), size));
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // TRUE means the decision was made here, FALSE leaves it to WebKit. New windows are refused
  // outright and navigations must stay within the page origin, by the same rule on what follows it
  // as in on_scheme_request; other decisions pass.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri =
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string origin = k_page_origin;
      if (!(uri == origin || uri.starts_with(origin + "/") || uri.starts_with(origin + "?"))) {
        log::warn("webview", "navigation away from the application refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // pages open windows only through the shell's own command
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<ShellWindow*>(data)->window);
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    w.last_press = {event->button, static_cast<gint>(event->x_root),
                    static_cast<gint>(event->y_root), event->time};
    // FALSE lets the press go on to the page; it is only noted here for a later start_dragging.
    return FALSE;
  }

  // Finds the resize edge under a point of the frame, or nothing when the grips are off or the
  // point lies further in. With a width of 900 and a border of 6, x = 895 is on the right edge,
  // since that begins at 894.
  static std::optional<GdkWindowEdge> edge_at(ShellWindow& w, double x, double y) {
    const int border = static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(w.frame)));
    if (border == 0) return std::nullopt;
    const int width = gtk_widget_get_allocated_width(w.frame);
    const int height = gtk_widget_get_allocated_height(w.frame);
    const bool left = x < border, right = x >= width - border;
    const bool top = y < border, bottom = y >= height - border;
    // Corners come before sides: a point in a corner also satisfies the tests for both of its
    // sides and would otherwise resize in one direction only.
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  static gboolean on_grip_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    const auto edge = edge_at(w, event->x, event->y);
    // Other buttons, and presses away from the edges, are passed on unhandled.
    if (!edge || event->button != 1) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(w.window), *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
  }

  static gboolean on_grip_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return FALSE;
    const auto edge = edge_at(w, event->x, event->y);
    static const std::map<GdkWindowEdge, const char*> names = {
        {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
        {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
        {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"}};
    // edge_at returns only the eight edges listed above, so at() finds each of them. Off the edges
    // the null cursor gives the window back its inherited one.
    glib::Object<GdkCursor> cursor(
        edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), names.at(*edge))
             : nullptr);
    gdk_window_set_cursor(gdk_window, cursor.get());
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    // The back end is told first, whatever the page then decides; a close request does not mean
    // that the window will go.
    w.shell->notify({WindowEvent::Kind::close_requested, w.label});
    w.shell->request_close(w);
    // TRUE stops GTK from destroying the window by itself, so that the page can still keep it
    // open.
    return TRUE;
  }

  // A page that holds its window's close (it listens for the request) asks its user and
  // destroys the window itself; any other page closes through its unload handlers, after
  // which the view's "close" destroys the window.
  void request_close(ShellWindow& w) {
    if (w.listens_to(k_window_close_requested_event)) {
      evaluate(w, k_window_close_requested_event, nlohmann::ordered_json{{"label", w.label}});
      return;
    }
    webkit_web_view_try_close(w.view);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    w.shell->notify({WindowEvent::Kind::focus_changed, w.label, true});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<ShellWindow*>(data);
    w.shell->notify({WindowEvent::Kind::focus_changed, w.label, false});
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    // Maximizing takes the resize border away and restoring brings it back, so the grips are
    // worked out again on each change of state.
    update_grips(*static_cast<ShellWindow*>(data));
    return FALSE;
  }

  // Takes a window out of the shell in two steps. The sink and the label go at once, so no new
  // events are sent to it and exists() answers false; the record, which handlers may still point
  // to, is erased by a posted task.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    Impl* shell = w->shell;
    const std::string label = w->label;
    shell->sinks_->remove_sink(w->sink.get());
    {
      std::lock_guard lock(shell->labels_mutex_);
      shell->labels_.erase(label);
    }
    // The main window's end is the console's: a dialog left open, over it or over a
    // pop-out, would keep GTK's loop from ending.
    if (label == "main") shell->dialogs_->cancel_all();
    // The record goes once GTK is done with the window's signals.
    post_to_gtk([shell, label] {
      // Works on copies of the shell pointer and the label, since the record they came from dies
      // here. Erasing comes before the announcement, so no script is run in the view that is gone.
      shell->windows_.erase(label);
      shell->announce_destroyed(label);
      // The loop ends with the last window, whichever that is: closing the main window alone
      // leaves it running while a pop-up is open.
      if (shell->windows_.empty()) gtk_main_quit();
    });
    // Runs before the posted task above, so the handler already sees the label gone from labels().
    shell->notify({WindowEvent::Kind::destroyed, label});
  }

  static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, k_identifier);
    webkit_application_info_set_version(info, 1, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), shell);
  }

  // Gives the session the existing main window instead of a new view, so that automation drives
  // the application as a user sees it.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* main = static_cast<Impl*>(data)->find("main");
    return main ? main->view : nullptr;
  }

  CommandInvoker* invoker_ = nullptr;
  EventSinkRegistry* sinks_ = nullptr;
  std::function<void(const WindowEvent&)> on_window_event_;
  std::function<void(const std::string&)> record_save_choice_;
  // Declared ahead of dialogs_, whose initializer reads it: members are built in the order of
  // their declaration.
  WebviewShellOptions options_;
  std::unique_ptr<Dialogs> dialogs_;
  glib::Object<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;  // GTK thread only
  // Mutable so that the const readers labels() and exists() can lock it.
  mutable std::mutex labels_mutex_;
  std::set<std::string> labels_;  // readable from any thread
};

void webview_detail::WindowSink::deliver(std::string_view event,
                                         const nlohmann::ordered_json& payload) {
  // Copies the event's name and payload, because the caller's view and reference need not outlive
  // this call, while the task runs later on the GTK thread.
  post_to_gtk([shell = shell_, label = label_, event = std::string(event), payload] {
    shell->deliver_event(label, event, payload);
  });
}

WebviewShell::WebviewShell(WebviewShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
WebviewShell::~WebviewShell() = default;

// Prepares the environment before GTK starts, because that is when its settings have to be in
// place. It may be called ahead of run, which calls it again: the environment value is not
// overwritten, and GTK ignores a second initialisation.
bool WebviewShell::open_display() {
  compat::prepare_environment();
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

Result<void> WebviewShell::run(CommandInvoker& invoker, EventSinkRegistry& sinks,
                               std::function<void()> ready) {
  if (!open_display()) return Err("no display: the windows cannot open");
  impl_->start(invoker, sinks);
  // Posted, so it runs as soon as the loop turns, with the main window already created.
  if (ready) post_to_gtk(std::move(ready));
  // A desktop session's log-out (SIGTERM) or Ctrl-C closes the main window as its close
  // button does, but without asking its page: nobody is there to answer.
  CloseSignals signals([this] { impl_->destroy("main"); });
  // Blocks until on_destroy finds no window left. `signals` lives just as long, so both signals
  // get their default action back when run returns.
  gtk_main();
  return {};
}

std::vector<std::string> WebviewShell::labels() const { return impl_->labels(); }
bool WebviewShell::exists(std::string_view label) const { return impl_->exists(label); }
void WebviewShell::create_window(std::string label, std::string page, std::string query) {
  impl_->create_window(std::move(label), std::move(page), std::move(query));
}
void WebviewShell::request_close(std::string label) { impl_->request_close(std::move(label)); }
void WebviewShell::destroy(std::string label) { impl_->destroy(std::move(label)); }
void WebviewShell::set_decorations(std::string label, bool on) {
  impl_->set_decorations(std::move(label), on);
}
void WebviewShell::set_event_handler(std::function<void(const WindowEvent&)> handler) {
  impl_->set_event_handler(std::move(handler));
}
void WebviewShell::set_save_choice_recorder(std::function<void(const std::string&)> record) {
  impl_->set_save_choice_recorder(std::move(record));
}
void WebviewShell::post_to_main(std::function<void()> fn) { post_to_gtk(std::move(fn)); }
void WebviewShell::show_message_alone(const std::string& text) { impl_->show_message_alone(text); }
void WebviewShell::show_dialog(std::string kind, nlohmann::json args,
                               std::function<void(nlohmann::json)> done) {
  impl_->show_dialog(std::move(kind), std::move(args), std::move(done));
}

}  // namespace corvane::platform
