// Files dragged in from outside reach the page as the event "drag-drop" {type, paths, position} with the
// drop point in physical pixels; WebKit never sees those drags, so it neither navigates to the file nor
// inserts it. Drags that start inside the page stay WebKit's own.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace vesk::shell {

// The view must carry its application as the object data "vesk-app", and its top-level window its
// label as "vesk-label".
void connect_file_drops(WebKitWebView* view);

}  // namespace vesk::shell
