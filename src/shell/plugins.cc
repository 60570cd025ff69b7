/*
 * Connects the names of the shell's operations to handlers that act on GTK windows, dialogs, the
 * clipboard, events and the process. register_plugins first gives each catalogue entry an
 * "unsupported" answer and then registers the working handlers under the same names. A handler
 * reads its arguments from the call's JSON body, finds the calling window by name and answers
 * through the PageCall. Dialogs and clipboard reads finish later, so they move the PageCall to the
 * heap and their callback answers and frees it. Restarting relies on the arguments and program
 * path saved during registration.
 */
#include "shell/plugins.h"

#include <filesystem>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk_app.h"
#include "shell/gsignal.h"
#include "shell/asset_scope.h"
#include "shell/permissions.h"
#include "platform/desktop.h"

namespace vesk::shell {


namespace {

// Returns an object in all cases: an empty body, invalid JSON and JSON of another type all become
// {}. Handlers depend on this, because json's value() throws when called on anything but an
// object.
json args_of(const PageCall& call) {
  if (call.body.empty()) return json::object();
  std::string_view body = call.body.view();
  // With exceptions turned off, a parse failure gives a discarded value, which is not an object
  // and so becomes {} below.
  json j = json::parse(body.begin(), body.end(), nullptr, false);
  return j.is_object() ? j : json::object();
}

// Gives nullptr when no window has the call's window name. Handlers choose what that means: some
// answer with an error, some do nothing and answer null.
GtkWindow* window_of(GtkApp& app, const PageCall& call) {
  GtkWidget* w = app.gtk_window(call.window);
  return w ? GTK_WINDOW(w) : nullptr;
}

void reply_null(PageCall& call) { call.respond(Answer::of_json(nullptr)); }

// Case-insensitive pattern for an extension: "md" -> "*.[mM][dD]".
std::string ext_pattern(const std::string& ext) {
  std::string p = "*.";
  // The unsigned type matters: passing a negative char to isalpha or toupper is undefined, and
  // bytes of UTF-8 text can be negative as plain char.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Brackets make a wildcard character literal, so the extension "a?" becomes "*.[aA][?]" and
      // the question mark matches only itself.
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    // The new filter has a floating reference, which the chooser takes over when it is added
    // below, so nothing is released here. A filter without usable extensions is still added, but
    // matches no file.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts) {
        if (!e.is_string()) continue;
        auto ext = e.get<std::string>();
        // A lone "*" means all files and must bypass ext_pattern, which would turn it into "*.[*]"
        // and match only names ending in a real star.
        gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ext_pattern(ext).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shows the chooser and returns at once; the page gets its answer when the user responds.
// "directory" and "multiple" count only for opening, and a save dialog ignores both.
void file_dialog(GtkApp& app, PageCall call, bool save) {
  json args = args_of(call);
  bool directory = args.value("directory", false);
  bool multiple = args.value("multiple", false);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = args.value("title", std::string());
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                          window_of(app, call), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  // An existing directory becomes the starting folder. Otherwise a save dialog splits the path
  // into folder and suggested name, and an open dialog selects the file itself.
  if (auto dp = args.find("defaultPath"); dp != args.end() && dp->is_string()) {
    std::string d = dp->get<std::string>();
    if (g_file_test(d.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, d.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(d.c_str());
      gchar* base = g_path_get_basename(d.c_str());
      // For a bare name such as "notes.txt" the dirname is ".", so the folder is left alone and
      // only the name is suggested. "/tmp/out/notes.txt" sets the folder "/tmp/out" as well.
      if (g_path_is_absolute(d.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, d.c_str());
    }
  }
  struct Ctx {
    PageCall call;
    bool multiple;
  };
  // The call is moved only now, after window_of has read it above. From here the response handler
  // owns ctx, and both call and ctx are off limits to this function.
  auto* ctx = new Ctx{std::move(call), multiple && !save};
  g_signal_connect(dlg, "response", to_cb([](GtkNativeDialog* d, gint response, gpointer p) {
                     // Takes ownership back, so the context is freed on leaving. The handler must
                     // run only once per dialog, as it also drops the dialog's reference.
                     std::unique_ptr<Ctx> c(static_cast<Ctx*>(p));
                     // Stays null when the user cancels or closes the dialog, which is how the
                     // page tells that from a choice.
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json list = json::array();
                       for (GSList* it = files; it; it = it->next) {
                         // The JSON value copies the file name, so the string can be freed
                         // straight after. GTK hands over both the strings and the list, hence the
                         // two kinds of free.
                         list.push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // The shape follows the request, not the number of files: one chosen file
                       // gives ["/tmp/a"] with "multiple" and "/tmp/a" without.
                       if (c->multiple) result = list;
                       else if (!list.empty()) result = list[0];
                     }
                     c->call.respond(Answer::of_json(result));
                     // A native dialog is not a widget owned by GTK; this drops the reference that
                     // its creation returned.
                     g_object_unref(d);
                   }),
                   ctx);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

void message_dialog(GtkApp& app, PageCall call) {
  json args = args_of(call);
  std::string message = args.value("message", std::string());
  std::string title = args.value("title", std::string());
  std::string kind = args.value("kind", std::string("info"));
  std::string buttons = args.value("buttons", std::string("ok"));
  // Unknown values fall back to the mildest choice here and below: an information dialog with a
  // single OK button.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkButtonsType bt = buttons == "okCancel" ? GTK_BUTTONS_OK_CANCEL : buttons == "yesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
  // The message goes in as an argument to "%s", so a text like "100%" is shown as written and not
  // read as a format.
  GtkWidget* dlg = gtk_message_dialog_new(window_of(app, call), GTK_DIALOG_MODAL, type, bt, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  auto* c = new PageCall(std::move(call));
  g_signal_connect(dlg, "response", to_cb([](GtkDialog* d, gint response, gpointer p) {
                     std::unique_ptr<PageCall> pc(static_cast<PageCall*>(p));
                     // OK and Yes answer true. Cancel, No and closing the dialog by its frame all
                     // answer false.
                     pc->respond(Answer::of_json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   c);
  gtk_widget_show_all(dlg);
}

// Kept in a function-local static because the restart handler passes pointers into these strings
// to execv.
std::vector<std::string>& restart_argv() {
  static std::vector<std::string> v;
  return v;
}

// The program's path as it was started. An update swaps the program's folder, so /proc/self/exe then names
// the old, removed program; the path itself names the new one.
std::string& restart_program() {
  static std::string p;
  return p;
}

}  // namespace

// The scope is parsed on the first call and then reused. The catalogue must keep a family named
// "opener", as the looked-up pointer is dereferenced directly.
bool opener_url_allowed(const std::string& url) {
  // The scope that the opener's default grant carries; its '*' spans slashes, unlike a path glob's.
  static const Scope scope = default_scope_of(*find_family("opener"));
  return url_in_scope(scope, url);
}

void register_plugins(GtkApp& app, std::vector<std::string> argv) {
  restart_argv() = std::move(argv);
  {
    // With an error code, an unreadable link does not throw; the path stays empty and a restart
    // goes straight to /proc/self/exe.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    restart_program() = ec ? std::string() : exe.string();
  }

  // Every operation of the catalogue answers; those without a body here say so plainly. The permission
  // layer still decides first whether the caller may ask at all.
  for (const auto& family : operation_catalogue()) {
    for (auto op : family.operations) {
      std::string name = OperationKey{std::string(family.family), std::string(op)}.call_name();
      // The name is captured by value, since the handler runs long after this loop's string is
      // gone.
      app.register_operation(name, [name](GtkApp&, PageCall call) {
        call.respond(Answer::of_error(name + " is unsupported on this platform"));
      });
    }
  }

  // The settings menu shows the version the application was built as.
  app.register_operation("plugin:app|version", [](GtkApp& a, PageCall call) {
    call.respond(Answer::of_json(a.options().version));
  });

  app.register_operation("plugin:window|start_dragging", [](GtkApp& a, PageCall call) {
    GtkWindow* w = window_of(a, call);
    if (!w) return call.respond(Answer::of_error("window not found"));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return call.respond(Answer::of_error("no pointer device"));
    gint x = 0, y = 0;
    // The request comes from the page and carries no pointer position, so it is read from the
    // device. Both this call and the drag use root window coordinates; the 1 is the primary mouse
    // button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
    // Answers once the drag has been handed to the window manager, not when it ends.
    reply_null(call);
  });
  auto toggle_max = [](GtkApp& a, PageCall call) {
    GtkWindow* w = window_of(a, call);
    if (!w) return call.respond(Answer::of_error("window not found"));
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    reply_null(call);
  };
  app.register_operation("plugin:window|toggle_maximize", toggle_max);
  // Both names share one handler, but permission is looked up by name: only the internal one is in
  // the window family's default grant.
  app.register_operation("plugin:window|internal_toggle_maximize", toggle_max);
  app.register_operation("plugin:window|is_maximized", [](GtkApp& a, PageCall call) {
    GtkWindow* w = window_of(a, call);
    // A missing window answers false, not an error. The && also turns GTK's integer result into a
    // bool, so the page receives true or false and not 1 or 0.
    call.respond(Answer::of_json(w && gtk_window_is_maximized(w)));
  });
  app.register_operation("plugin:window|minimize", [](GtkApp& a, PageCall call) {
    if (GtkWindow* w = window_of(a, call)) gtk_window_iconify(w);
    reply_null(call);
  });
  app.register_operation("plugin:window|close", [](GtkApp& a, PageCall call) {
    // This asks the window to close as its close button would, so a delete-event handler can still
    // refuse. The destroy operation below gives no such chance.
    if (GtkWindow* w = window_of(a, call)) gtk_window_close(w);
    reply_null(call);
  });
  app.register_operation("plugin:window|destroy", [](GtkApp& a, PageCall call) {
    GtkWidget* w = a.gtk_window(call.window);
    // The answer goes out before the window is destroyed, while the page that waits for it still
    // exists.
    reply_null(call);
    if (w) gtk_widget_destroy(w);
  });
  app.register_operation("plugin:window|inner_size", [](GtkApp& a, PageCall call) {
    GtkWindow* w = window_of(a, call);
    if (!w) return call.respond(Answer::of_error("window not found"));
    int width = 0, height = 0;
    // GTK reports logical pixels, not multiplied by the display's scale factor.
    gtk_window_get_size(w, &width, &height);
    call.respond(Answer::of_json({{"width", width}, {"height", height}}));
  });
  app.register_operation("plugin:window|is_decorated", [](GtkApp& a, PageCall call) {
    GtkWindow* w = window_of(a, call);
    call.respond(Answer::of_json(w && gtk_window_get_decorated(w)));
  });

  app.register_operation("plugin:event|emit", [](GtkApp& a, PageCall call) {
    json args = args_of(call);
    auto ev = args.find("event");
    if (ev == args.end() || !ev->is_string()) return call.respond(Answer::of_error("missing event name"));
    // A missing payload is sent on as null, so only the event name is required.
    a.emit(ev->get<std::string>(), args.value("payload", json(nullptr)));
    reply_null(call);
  });
  // Builds the handler for both operations; the flag is captured by value and outlives this
  // factory call. Listening is recorded per calling window and event name.
  auto listen_op = [](bool on) {
    return [on](GtkApp& a, PageCall call) {
      json args = args_of(call);
      auto ev = args.find("event");
      if (ev == args.end() || !ev->is_string()) return call.respond(Answer::of_error("missing event name"));
      a.set_page_listening(call.window, ev->get<std::string>(), on);
      reply_null(call);
    };
  };
  app.register_operation("plugin:event|listen", listen_op(true));
  app.register_operation("plugin:event|unlisten", listen_op(false));
  app.register_operation("plugin:event|emit_to", [](GtkApp& a, PageCall call) {
    json args = args_of(call);
    auto ev = args.find("event");
    auto target = args.find("target");
    if (ev == args.end() || !ev->is_string() || target == args.end() || !target->is_string()) {
      return call.respond(Answer::of_error("missing event name or target"));
    }
    a.emit_to(target->get<std::string>(), ev->get<std::string>(), args.value("payload", json(nullptr)));
    reply_null(call);
  });

  app.register_operation("plugin:dialog|open", [](GtkApp& a, PageCall call) { file_dialog(a, std::move(call), false); });
  app.register_operation("plugin:dialog|save", [](GtkApp& a, PageCall call) { file_dialog(a, std::move(call), true); });
  app.register_operation("plugin:dialog|message", [](GtkApp& a, PageCall call) { message_dialog(a, std::move(call)); });

  app.register_operation("plugin:clipboard-manager|read_text", [](GtkApp&, PageCall call) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* c = new PageCall(std::move(call));
    // The text arrives later, possibly after another program has supplied it, so the callback owns
    // the call. It receives a null text when the clipboard holds none, and the page then gets
    // null, distinct from an empty string.
    gtk_clipboard_request_text(cb, +[](GtkClipboard*, const gchar* text, gpointer p) {
      std::unique_ptr<PageCall> pc(static_cast<PageCall*>(p));
      pc->respond(Answer::of_json(text ? json(std::string(text)) : json(nullptr)));
    }, c);
  });

  // The page's last way to copy when the web view's own clipboard is refused.
  app.register_operation("plugin:clipboard-manager|write_text", [](GtkApp&, PageCall call) {
    json args = args_of(call);
    auto text = args.find("text");
    if (text == args.end() || !text->is_string()) return call.respond(Answer::of_error("missing text"));
    const std::string& value = text->get_ref<const std::string&>();
    // The length is given explicitly, so GTK need not search for a terminator. GTK copies the
    // text, which lets args go at the end of the handler.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), value.data(), static_cast<gint>(value.size()));
    reply_null(call);
  });

  app.register_operation("plugin:opener|open_url", [](GtkApp&, PageCall call) {
    json args = args_of(call);
    // A missing "url" becomes an empty string, which matches no pattern of the scope and is
    // refused below.
    std::string url = args.value("url", std::string());
    if (!opener_url_allowed(url)) return call.respond(Answer::of_error("Not allowed to open url " + url));
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      // The message is copied before g_clear_error frees the memory it points to.
      std::string msg = err ? err->message : "cannot open the URL";
      g_clear_error(&err);
      return call.respond(Answer::of_error(msg));
    }
    reply_null(call);
  });

  app.register_operation("plugin:opener|reveal_item_in_dir", [](GtkApp&, PageCall call) {
    json args = args_of(call);
    std::string path = args.value("path", std::string());
    // A relative path would depend on the program's working directory, which the page does not
    // know. The empty test comes first so that path[0] is a real character.
    if (path.empty() || path[0] != '/') return call.respond(Answer::of_error("not an absolute path: " + path));
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return call.respond(Answer::of_error("no such path: " + path));
    call.respond(Answer::from(platform::reveal_in_file_manager(path)));
  });

  app.register_operation("plugin:process|restart", [](GtkApp&, PageCall call) {
    auto& v = restart_argv();
    std::vector<char*> argv;
    for (auto& s : v) argv.push_back(s.data());
    // execv needs a null pointer at the end of the list. The other entries point into the saved
    // strings, which must not change before the call.
    argv.push_back(nullptr);
    // A successful execv replaces the process and never returns, so the page gets no answer then.
    // The saved path is tried first, then /proc/self/exe, and the error below is reached only when
    // neither could be started.
    if (!restart_program().empty()) ::execv(restart_program().c_str(), argv.data());
    ::execv("/proc/self/exe", argv.data());
    call.respond(Answer::of_error("restart failed"));
  });
}

}  // namespace vesk::shell
