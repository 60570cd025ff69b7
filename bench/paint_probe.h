// Shared by the two start-up probes: a script that reports a chosen frame, and the handler that ends the
// process when it arrives.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// PROBE=content (default): the first frame painted with something inside the page's #root, what the user
// first sees of the program. PROBE=first-frame: the first frame painted after the document starts loading,
// which may still be empty. PROBE=image: the first frame after the shown picture has loaded and decoded.
// PROBE=ready: the first frame after the document and its deferred scripts have run. PROBE=loaded: the
// first frame after the window's load event. PROBE=html-ready: the first frame after the web-page view
// reported ready.
// PROBE=timeline: at the content frame, prints when the document, its resources and the content arrived
// (milliseconds from the navigation's start, which is itself an epoch time in ms). PROBE=snapshot: at the content frame, prints the document's markup to stdout instead (the bench turns it
// into the bare window's static page).
//
// Two animation frames after the change: the first callback runs before the frame that holds it is drawn,
// the second only once that frame has gone out.
inline const char* paint_probe_script() {
  const char* mode = std::getenv("PROBE");
  std::string_view m = mode ? mode : "content";
  if (m == "ready") {
    return "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
           " window.webkit.messageHandlers.painted.postMessage(performance.now()))));";
  }
  if (m == "image") {
    // Waits on the load of the shown picture (an <img data-image-mode>, in vesk and in the bare page alike),
    // caught on the document since a load event never reaches the window; then on its decoding, so that the
    // frame reported is one the picture is drawn in, not a blank box.
    return "document.addEventListener('load', (e) => {"
           " const img = e.target;"
           " if (!(img instanceof HTMLImageElement) || !img.matches('img[data-image-mode]') || !img.naturalWidth) return;"
           " img.decode().catch(() => {}).then(() => requestAnimationFrame(() => requestAnimationFrame(() =>"
           "   window.webkit.messageHandlers.painted.postMessage(performance.now()))));"
           "}, true);";
  }
  if (m == "loaded") {
    // The window's load: the document with every picture it names.
    return "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
           " window.webkit.messageHandlers.painted.postMessage(performance.now()))));";
  }
  if (m == "html-ready") {
    // The web-page view reports ready once its frame has loaded with its pictures and the agent is set up.
    return "(() => {"
           " const mo = new MutationObserver(() => {"
           "   if (!document.querySelector('.vesk-html-view[data-html-ready]')) return;"
           "   mo.disconnect();"
           "   requestAnimationFrame(() => requestAnimationFrame(() =>"
           "     window.webkit.messageHandlers.painted.postMessage(performance.now())));"
           " });"
           " mo.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-html-ready'] });"
           "})();";
  }
  if (m == "html-waterfall") {
    // Where the web-page view's start goes: each command's call and answer, the first render, the view's
    // mount, its frame and its ready mark (page-clock milliseconds), printed at the ready frame.
    return "(() => {"
           " const log = []; const at = (what) => log.push([Math.round(performance.now()), what]);"
           " const f = window.fetch;"
           " window.fetch = function (input, init) {"
           "   const name = String(input && input.url || input).replace(/^.*\\/\\/localhost\\//, '').replace(/\\?.*/, '').slice(0, 60);"
           "   at('> ' + name);"
           "   const p = f.apply(this, arguments);"
           "   p.then(() => at('< ' + name), () => at('! ' + name));"
           "   return p;"
           " };"
           " document.addEventListener('DOMContentLoaded', () => at('DOMContentLoaded'));"
           " const seen = new Set();"
           " const mark = (sel, what) => { if (!seen.has(what) && document.querySelector(sel)) { seen.add(what); at(what); } };"
           " const mo = new MutationObserver(() => {"
           "   mark('#root > *', 'root filled'); mark('.vesk-html-view', 'view mounted'); mark('.vesk-html-view iframe', 'frame in');"
           "   if (document.querySelector('.vesk-html-view[data-html-ready]')) {"
           "     mo.disconnect(); at('ready');"
           "     let ticking = true; const tick = () => { if (!ticking) return; at('tick'); setTimeout(tick, 20); }; setTimeout(tick, 20);"
           "     requestAnimationFrame(() => { at('frame 1'); requestAnimationFrame(() => { ticking = false; at('frame out');"
           "       window.webkit.messageHandlers.painted.postMessage(log.map((e) => e.join(' ')).join('\\n') + '\\n'); }); });"
           "   }"
           " });"
           " mo.observe(document, { subtree: true, childList: true, attributes: true });"
           " document.addEventListener('load', (e) => { const t = e.target; if (t && t.tagName === 'IFRAME') at('frame load'); }, true);"
           "})();";
  }
  if (m == "first-frame") {
    return "requestAnimationFrame(() => requestAnimationFrame(() => "
           "window.webkit.messageHandlers.painted.postMessage(performance.now())));";
  }
  if (m == "timeline") {
    return "(() => {"
           " const filled = () => { const r = document.getElementById('root'); return !!(r && r.firstElementChild); };"
           " let filledAt = 0;"
           " const report = () => requestAnimationFrame((a) => requestAnimationFrame((b) => {"
           "   const nav = performance.getEntriesByType('navigation')[0];"
           "   const res = performance.getEntriesByType('resource').map((e) => [e.name.replace(/^.*\\//, ''),"
           "     Math.round(e.startTime), Math.round(e.responseEnd), e.transferSize || e.encodedBodySize || 0]);"
           "   window.webkit.messageHandlers.painted.postMessage(JSON.stringify({ origin: performance.timeOrigin,"
           "     responseEnd: nav && Math.round(nav.responseEnd), domInteractive: nav && Math.round(nav.domInteractive),"
           "     filled: Math.round(filledAt), raf1: Math.round(a), raf2: Math.round(b), now: Math.round(performance.now()),"
           "     res, marks: performance.getEntriesByType('mark').map((e) => [e.name, Math.round(e.startTime)]) }) + '\\n');"
           " }));"
           " const mo = new MutationObserver(() => { if (filled()) { filledAt = performance.now(); mo.disconnect(); report(); } });"
           " mo.observe(document, { childList: true, subtree: true });"
           "})();";
  }
  if (m == "snapshot") {
    return "(() => {"
           " const filled = () => { const r = document.getElementById('root'); return !!(r && r.firstElementChild); };"
           " const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
           "   window.webkit.messageHandlers.painted.postMessage(document.documentElement.outerHTML)));"
           " const mo = new MutationObserver(() => { if (filled()) { mo.disconnect(); report(); } });"
           " mo.observe(document, { childList: true, subtree: true });"
           "})();";
  }
  return "(() => {"
         " const filled = () => { const r = document.getElementById('root'); return !!(r && r.firstElementChild); };"
         " const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
         "   window.webkit.messageHandlers.painted.postMessage(performance.now())));"
         " const mo = new MutationObserver(() => { if (filled()) { mo.disconnect(); report(); } });"
         " mo.observe(document, { childList: true, subtree: true });"
         "})();";
}

// With PROBE_T0_US (the launch time, microseconds since the epoch) and PROBE_RESULT (a file), the time from
// launch to the probe's frame is written there: the figure then leaves out the process's exit.
// A number in the message is the page's own clock at the frame (milliseconds from its navigation's start),
// written after it: the part of the start-up that the page itself takes.
inline void record_probe_time(JSCValue* value) {
  const char* t0 = std::getenv("PROBE_T0_US");
  const char* out = std::getenv("PROBE_RESULT");
  if (!t0 || !out) return;
  if (std::FILE* f = std::fopen(out, "w")) {
    std::fprintf(f, "%lld", static_cast<long long>(g_get_real_time() - std::atoll(t0)));
    if (jsc_value_is_number(value)) std::fprintf(f, " %lld", static_cast<long long>(jsc_value_to_double(value) * 1000));
    std::fprintf(f, "\n");
    std::fclose(f);
  }
}

inline void attach_paint_probe(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new(paint_probe_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     record_probe_time(value);
                     if (jsc_value_is_string(value)) {
                       char* text = jsc_value_to_string(value);
                       std::fputs(text, stdout);
                       std::fflush(stdout);
                       g_free(text);
                     }
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
}
