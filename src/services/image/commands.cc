#include <memory>

#include "base/fingerprint.h"
#include "platform/file_reader.h"
#include "services/image/decode.h"
#include "services/image/decode_queue.h"
#include "services/image/image.h"
#include "services/image/jpeg_turn.h"

namespace vesk::image {

namespace {

// The queue the application registered, or the process's own. The process's own is never destroyed: at
// exit a decode may still be running on its thread.
DecodeQueue& queue_for(shell::Invocation& inv) {
  if (auto registered = inv.app().state().get<DecodeQueue>()) return *registered;
  static DecodeQueue* const own = new DecodeQueue();
  return *own;
}

}  // namespace

shell::Answer cmd_read_windows_image_preview(shell::Invocation& inv) {
  std::string path = inv.path("path");
  std::uint32_t frame = inv.u32("frameIndex");
  std::string request_id = inv.text("requestId");
  auto& queue = queue_for(inv);
  queue.preview(inv.window(), std::move(path), frame, std::move(request_id),
                inv.answer_later(std::string(kDecodeFailed)));
  return shell::Answer::of_json(nullptr);
}

shell::Answer cmd_cancel_windows_image_preview(shell::Invocation& inv) {
  std::string request_id = inv.text("requestId");
  queue_for(inv).cancel(inv.window(), request_id);
  return shell::Answer::of_json(nullptr);
}

shell::Answer cmd_convert_heic(shell::Invocation& inv) {
  std::string src = inv.path("src");
  std::string dst = inv.path("dst");
  std::string fmt = inv.text("fmt");
  auto out = output_format(fmt);
  if (!out.ok()) return shell::Answer::of_error(out.error());
  auto& queue = queue_for(inv);
  queue.convert(std::move(src), std::move(dst), *out, inv.answer_later(std::string(kDecodeFailed)));
  return shell::Answer::of_json(nullptr);
}

shell::Answer cmd_read_heic_preview(shell::Invocation& inv) {
  std::string path = inv.path("path");
  (void)inv.opt_boolean("full");
  auto& queue = queue_for(inv);
  queue.heic_preview(std::move(path), inv.answer_later(std::string(kDecodeFailed)));
  return shell::Answer::of_json(nullptr);
}

// The editor's quarter turns of a JPEG are applied to the file as it is on disk; when the editor names the
// fingerprint of the picture it shows, a file changed since is refused rather than turned in its place.
shell::Answer cmd_turn_jpeg_losslessly(shell::Invocation& inv) {
  std::string path = inv.path("path");
  std::uint32_t turns = inv.u32("quarterTurns");
  auto expected = inv.opt_text("expectedFingerprint");
  auto bytes = platform::read_file(path);
  if (!bytes.ok()) return shell::Answer::of_error("SOURCE_READ:" + bytes.error());
  if (expected && base::content_fingerprint(*bytes) != *expected) return shell::Answer::of_error("jpeg-turn-changed");
  auto turned = turn_jpeg(*bytes, static_cast<int>(turns % 4));
  if (!turned.ok()) return shell::Answer::of_error(turned.error());
  return shell::Answer::of_raw(std::move(*turned));
}

namespace {
using shell::CommandKind;
// Sync: the bodies only read their arguments and queue the work, in the order the page called (a window's
// later request must supersede its earlier one, never the other way round); the answers come from the
// queue's thread.
constexpr shell::CommandRow kRows[] = {
    {"read_windows_image_preview", CommandKind::Sync, "image", &cmd_read_windows_image_preview},
    {"cancel_windows_image_preview", CommandKind::Sync, "image", &cmd_cancel_windows_image_preview},
    {"convert_heic", CommandKind::Sync, "image", &cmd_convert_heic},
    {"read_heic_preview", CommandKind::Sync, "image", &cmd_read_heic_preview},
    // A whole photo read and re-coded: on the worker pool, never on the window's thread.
    {"turn_jpeg_losslessly", CommandKind::Async, "image", &cmd_turn_jpeg_losslessly},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::image
