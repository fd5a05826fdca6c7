/*
 * Puts a dialog request on the screen and turns its outcome into the JSON value the caller's
 * callback gets. The native kind blocks in a nested GTK loop inside show, so the callback has run
 * by the time show returns; the dialogs whose loops are running are kept in two lists through
 * which cancel_all ends them. The test kind answers from fixed values at once and can log what it
 * was asked.
 */
#include "platform/webview/dialogs.hpp"

#include <fstream>
#include <vector>

#include "platform/webview/glib_handles.hpp"

namespace corvane::platform {
namespace {

// A key that is missing or holds something other than a string gives the fallback, so a malformed
// request still opens a dialog instead of throwing.
std::string text_arg(const nlohmann::json& args, const char* key, const char* fallback = "") {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

nlohmann::json chosen(const std::optional<std::string>& path) {
  if (!path) return nullptr;
  return *path;
}

// What a dialog answers when its user cancels it.
nlohmann::json cancelled(const std::string& kind) {
  if (kind == "ask" || kind == "confirm") return false;
  return nullptr;
}

class NativeDialogs final : public Dialogs {
 public:
  void show(GtkWindow* parent, const std::string& kind, const nlohmann::json& args,
            std::function<void(nlohmann::json)> done) override {
    // Once closing, no new loop may start: it would keep GTK's main loop from ending after
    // cancel_all has already gone through the lists.
    if (closing_) {
      done(cancelled(kind));
      return;
    }
    if (kind == "open" || kind == "save") {
      done(chosen(choose_file(parent, kind == "save", args)));
      return;
    }
    const bool question = kind == "ask" || kind == "confirm";
    const std::string level = text_arg(args, "kind", "info");
    // An explicit level wins over the kind of dialog: an "ask" with the level "warning" shows the
    // warning icon, and only one without such a level gets the question icon.
    const GtkMessageType type = level == "error"     ? GTK_MESSAGE_ERROR
                                : level == "warning" ? GTK_MESSAGE_WARNING
                                : question           ? GTK_MESSAGE_QUESTION
                                                     : GTK_MESSAGE_INFO;
    // The message goes in as an argument of "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type,
                                               kind == "ask"       ? GTK_BUTTONS_YES_NO
                                               : kind == "confirm" ? GTK_BUTTONS_OK_CANCEL
                                                                   : GTK_BUTTONS_OK,
                                               "%s", text_arg(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title").c_str());
    // Listed before the loop starts, so that cancel_all can reach it from inside that loop, and
    // taken off before the widget is destroyed, so that the list holds no dead pointer.
    open_messages_.push_back(GTK_DIALOG(dialog));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(open_messages_, GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (question) {
      // Closing the box by its frame or by cancel_all gives neither of these responses and so
      // counts as no.
      done(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
    } else {
      done(nullptr);
    }
  }

  void cancel_all() override {
    // Stays set for good, and is set before any loop is ended, so that a request arriving while
    // the loops unwind is answered as cancelled.
    closing_ = true;
    // Each loop ends once the work now running returns to it.
    for (GtkDialog* dialog : std::vector(open_messages_)) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    }
    // choose_file takes any response but accept as no path, so a chooser hidden here answers null.
    for (GtkNativeDialog* chooser : std::vector(open_choosers_)) gtk_native_dialog_hide(chooser);
  }

 private:
  std::optional<std::string> choose_file(GtkWindow* parent, bool save, const nlohmann::json& args) {
    // Saving wins over "directory": a save request always names a file.
    const bool folder = !save && args.value("directory", false);
    glib::Object<GtkFileChooserNative> chooser(
        gtk_file_chooser_native_new(text_arg(args, "title", save ? "Save" : "Open").c_str(), parent,
                                    save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    nullptr, nullptr));
    auto* file_chooser = GTK_FILE_CHOOSER(chooser.get());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
      const std::string name = text_arg(args, "defaultPath");
      if (!name.empty()) gtk_file_chooser_set_current_name(file_chooser, name.c_str());
    }
    // A filter {"name": "Tables", "extensions": ["csv", "txt"]} becomes one entry "Tables" with
    // the patterns "*.csv" and "*.txt"; extensions that are not strings are skipped.
    if (const auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        for (const auto& ext : f.value("extensions", nlohmann::json::array())) {
          if (ext.is_string()) {
            gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(file_chooser, filter);  // takes the floating reference
      }
    }
    open_choosers_.push_back(GTK_NATIVE_DIALOG(chooser.get()));
    const int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get()));
    std::erase(open_choosers_, GTK_NATIVE_DIALOG(chooser.get()));
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    // A choice without a local file name comes back as null, which take_string makes empty, and is
    // answered like a cancelled dialog.
    std::string path = glib::take_string(gtk_file_chooser_get_filename(file_chooser));
    if (path.empty()) return std::nullopt;
    return path;
  }

  // The dialogs whose loops run now, innermost last; a dialog opens inside another's loop.
  std::vector<GtkDialog*> open_messages_;
  std::vector<GtkNativeDialog*> open_choosers_;
  bool closing_ = false;
};

class TestDialogs final : public Dialogs {
 public:
  TestDialogs(std::optional<std::string> path, std::optional<std::string> log)
      : path_(std::move(path)), log_(std::move(log)) {}
  // Each answers before it returns: none is ever left open.
  void cancel_all() override {}
  void show(GtkWindow*, const std::string& kind, const nlohmann::json& args,
            std::function<void(nlohmann::json)> done) override {
    if (log_) {
      const nlohmann::json shown{{"kind", kind},
                                 {"title", text_arg(args, "title")},
                                 {"message", text_arg(args, "message")}};
      // The stream is closed at the end of the statement, so each line is in the file before the
      // dialog is answered.
      std::ofstream(*log_, std::ios::app) << shown.dump() << "\n";
    }
    if (kind == "open" || kind == "save") {
      done(chosen(path_));
    } else if (kind == "ask" || kind == "confirm") {
      done(true);
    } else {
      done(nullptr);
    }
  }

 private:
  std::optional<std::string> path_;
  std::optional<std::string> log_;
};

}  // namespace

std::unique_ptr<Dialogs> make_native_dialogs() { return std::make_unique<NativeDialogs>(); }

std::unique_ptr<Dialogs> make_test_dialogs(std::optional<std::string> chosen_path,
                                           std::optional<std::string> log) {
  return std::make_unique<TestDialogs>(std::move(chosen_path), std::move(log));
}

}  // namespace corvane::platform
