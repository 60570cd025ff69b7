// Shared by the two start-up probes: a script that reports the first frame painted after the document is
// parsed, and the handler that ends the process when it arrives.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

// PROBE=first-frame (default): the first frame painted after the document starts loading, what the user
// first sees. PROBE=ready: the first frame after the document and its deferred scripts have run.
inline const char* paint_probe_script() {
  const char* mode = std::getenv("PROBE");
  if (mode && std::string_view(mode) == "ready") {
    return "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
           " window.webkit.messageHandlers.painted.postMessage(1))));";
  }
  return "requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(1)));";
}

inline void attach_paint_probe(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new(paint_probe_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { std::_Exit(0); }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
}
