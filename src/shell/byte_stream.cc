/*
 * Serves a shared, unchanging string as a GInputStream, with plain and asynchronous reads
 * advancing one position. An asynchronous read is put in a single slot and completed from there,
 * normally before the call that asked for it returns. Its callback usually asks for the next read,
 * which only refills the slot, so a loop rather than recursion carries the data out. Once a burst
 * is spent, an idle source takes up the read still waiting.
 */
#include "shell/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

using vesk::shell::kBurstBytes;

// The buffer belongs to the reader and must stay valid until the callback has run; the
// cancellable, when there is one, is a reference held here.
struct PendingRead {
  void* buffer = nullptr;
  gsize count = 0;
  GCancellable* cancellable = nullptr;
  GAsyncReadyCallback callback = nullptr;
  gpointer user_data = nullptr;
};

// One slot is enough because GInputStream allows a single outstanding operation per stream.
struct ByteStreamState {
  std::shared_ptr<const std::string> bytes;
  std::size_t pos = 0;
  bool completing = false;  // inside the completion loop: a read asked from a callback waits there
  bool has_pending = false;
  PendingRead pending;
  int priority = G_PRIORITY_DEFAULT;
};

}  // namespace

extern "C" {

struct VeskByteStream {
  // Must stay the first member: GObject casts between the instance and its parent rely on the
  // shared address.
  GInputStream parent;
  // Kept behind a pointer because GObject allocates the instance as raw zeroed memory and runs no
  // C++ constructors or destructors.
  ByteStreamState* state;
};

struct VeskByteStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VeskByteStream, vesk_byte_stream, G_TYPE_INPUT_STREAM)

}  // extern "C"

namespace {

VeskByteStream* self_of(gpointer p) { return reinterpret_cast<VeskByteStream*>(p); }

gsize copy_out(ByteStreamState& s, void* buffer, gsize count) {
  // Clamping the position keeps the unsigned subtraction from wrapping.
  std::size_t left = s.bytes->size() - std::min(s.pos, s.bytes->size());
  gsize n = std::min<gsize>(count, left);
  if (n) std::memcpy(buffer, s.bytes->data() + s.pos, n);
  s.pos += n;
  return n;
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return static_cast<gssize>(copy_out(*self_of(stream)->state, buffer, count));
}

gboolean continue_completing(gpointer stream);

// Completes the waiting read, and each read its callback asks for in turn, up to a burst's worth of bytes;
// what is still asked after that waits for the next turn of the loop. The stream is held meanwhile: the
// last callback may drop the reader's reference.
void complete_reads(VeskByteStream* self) {
  ByteStreamState& s = *self->state;
  g_object_ref(self);
  s.completing = true;
  std::size_t sent = 0;
  while (s.has_pending && sent < kBurstBytes) {
    // The slot is emptied before the callback runs, since the callback may fill it again.
    PendingRead r = std::exchange(s.pending, PendingRead{});
    s.has_pending = false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GSimpleAsyncResult* result = g_simple_async_result_new(G_OBJECT(self), r.callback, r.user_data,
                                                           reinterpret_cast<gpointer>(&complete_reads));
    GError* error = nullptr;
    if (g_cancellable_set_error_if_cancelled(r.cancellable, &error)) {
      g_simple_async_result_take_error(result, error);
    } else {
      gsize n = copy_out(s, r.buffer, std::min<gsize>(r.count, vesk::shell::kAsyncReadBytes));
      // The limit is tested before each read, so a burst can pass it by part of one: full reads of
      // 3840 bytes stop after the 274th, at 1,052,160 bytes.
      sent += n;
      g_simple_async_result_set_op_res_gssize(result, static_cast<gssize>(n));
      // The end answers 0 at once; nothing more will be asked.
      if (n == 0) sent = kBurstBytes;
    }
    if (r.cancellable) g_object_unref(r.cancellable);
    // Runs the callback right here. A read it asks for finds completing set, fills the slot and
    // returns, and the loop condition then sees it.
    g_simple_async_result_complete(result);
    g_object_unref(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  s.completing = false;
  if (s.has_pending) {
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, s.priority);
    // The source owns a reference of its own, released when it is destroyed, so the stream
    // outlives the wait even if the reader lets go.
    g_source_set_callback(idle, continue_completing, g_object_ref(self), g_object_unref);
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
    s.completing = true;  // until the idle turn runs, a read asked meanwhile waits for it
  }
  // May be the last reference, so neither self nor s can be used after it.
  g_object_unref(self);
}

gboolean continue_completing(gpointer stream) {
  VeskByteStream* self = self_of(stream);
  self->state->completing = false;
  complete_reads(self);
  return G_SOURCE_REMOVE;
}

void read_async(GInputStream* stream, void* buffer, gsize count, int io_priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
  VeskByteStream* self = self_of(stream);
  ByteStreamState& s = *self->state;
  // The cancellable is referenced because the read may wait for an idle turn after this call has
  // returned.
  s.pending = PendingRead{buffer, count, cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr,
                          callback, user_data};
  s.has_pending = true;
  s.priority = io_priority;
  if (s.completing) return;
  complete_reads(self);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GSimpleAsyncResult* simple = G_SIMPLE_ASYNC_RESULT(result);
  if (g_simple_async_result_propagate_error(simple, error)) return -1;
  return g_simple_async_result_get_op_res_gssize(simple);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

extern "C" {

static void vesk_byte_stream_finalize(GObject* object) {
  VeskByteStream* self = self_of(object);
  // Set only if a read was stored and never completed; a completed one has left the slot empty.
  if (self->state->pending.cancellable) g_object_unref(self->state->pending.cancellable);
  delete self->state;
  G_OBJECT_CLASS(vesk_byte_stream_parent_class)->finalize(object);
}

static void vesk_byte_stream_class_init(VeskByteStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vesk_byte_stream_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = read_fn;
  in->read_async = read_async;
  in->read_finish = read_finish;
}

static void vesk_byte_stream_init(VeskByteStream* self) { self->state = new ByteStreamState(); }

}  // extern "C"

namespace vesk::shell {

GInputStream* byte_stream_new(std::shared_ptr<const std::string> bytes) {
  auto* self = self_of(g_object_new(vesk_byte_stream_get_type(), nullptr));
  // Null becomes an empty string, because copy_out dereferences the pointer unchecked; such a
  // stream ends at its first read.
  self->state->bytes = bytes ? std::move(bytes) : std::make_shared<const std::string>();
  return G_INPUT_STREAM(self);
}

}  // namespace vesk::shell
