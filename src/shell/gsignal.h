// GLib signal handlers from captureless lambdas (the G_CALLBACK macro cannot take a lambda with commas).
#pragma once

#include <glib-object.h>

namespace vesk::shell {

template <class F>
GCallback to_cb(F f) {
  return reinterpret_cast<GCallback>(+f);
}

}  // namespace vesk::shell
