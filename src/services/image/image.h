// The image preview and HEIC service: HEIC, HEIF and TIFF pages decoded for the page (as a PNG in the
// preview envelope, or as JPEG) and HEIC files converted to JPEG or PNG files. Every decode waits its turn
// in one queue (decode_queue.h); the commands only read their arguments and queue the work.
#pragma once

#include <span>

#include "shell/command_table.h"

namespace vesk::image {

// `path`, `frameIndex`, `requestId`: the page as "VSKP", the page count (u32 little-endian) and a PNG file;
// "cancelled" when the calling window asked for another page (or withdrew this one) meanwhile.
shell::Answer cmd_read_windows_image_preview(shell::Invocation& inv);
// `requestId`: withdraws the calling window's request if it is still its current one; null.
shell::Answer cmd_cancel_windows_image_preview(shell::Invocation& inv);
// `src`, `dst`, `fmt` ("jpg", "jpeg" or "png", any case): null once `dst` holds the converted file.
shell::Answer cmd_convert_heic(shell::Invocation& inv);
// `path`, `full` (optional, without effect): the first page as JPEG bytes.
shell::Answer cmd_read_heic_preview(shell::Invocation& inv);

// `path`, `quarterTurns` (clockwise), `expectedFingerprint` (optional): the file's JPEG turned losslessly
// (jpeg_turn.h), raw; "jpeg-turn-changed" when the file no longer has that fingerprint.
shell::Answer cmd_turn_jpeg_losslessly(shell::Invocation& inv);

// The commands this service adds to the command table.
std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::image
