#!/usr/bin/env python3
# Shows one local HTML file in a bare WebKitGTK view whose network goes to a proxy that is not there, so every
# http(s) request is refused, and prints as JSON how many http(s) requests the page started, how many scripts
# it holds, and the label text the first callout shows. Usage: bare_page_check.py FILE (under an X display).
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

path = sys.argv[1]
requests = []
result = {}

manager = WebKit2.WebsiteDataManager.new_ephemeral()
manager.set_network_proxy_settings(WebKit2.NetworkProxyMode.CUSTOM, WebKit2.NetworkProxySettings.new("http://127.0.0.1:9", None))
context = WebKit2.WebContext.new_with_website_data_manager(manager)
view = WebKit2.WebView.new_with_context(context)


def on_resource(_view, _resource, request):
    uri = request.get_uri()
    if uri.startswith("http://") or uri.startswith("https://"):
        requests.append(uri)


view.connect("resource-load-started", on_resource)

PROBE = """
(() => {
  const tag = document.querySelector('.callout-tag');
  const label = tag ? getComputedStyle(tag, '::before').content : null;
  return JSON.stringify({ scripts: document.scripts.length, handlers: document.querySelectorAll('[onload],[onerror],[onclick]').length, label });
})()
"""


def finish(_view, task):
    try:
        value = view.evaluate_javascript_finish(task)
        result.update(json.loads(value.to_string()))
    except Exception as err:  # noqa: BLE001
        result["error"] = str(err)
    # Requests still on their way when the page reported itself loaded are counted too.
    GLib.timeout_add(500, Gtk.main_quit)


def on_load(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        GLib.timeout_add(800, lambda: view.evaluate_javascript(PROBE, -1, None, None, None, finish) and False)


view.connect("load-changed", on_load)
window = Gtk.Window()
window.set_default_size(1000, 800)
window.add(view)
window.show_all()
view.load_uri(GLib.filename_to_uri(path, None))
GLib.timeout_add_seconds(30, Gtk.main_quit)
Gtk.main()
result["httpRequests"] = requests
print(json.dumps(result, ensure_ascii=False))
