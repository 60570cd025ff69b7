// Bytes held in memory, as the stream a scheme answer hands to WebKit.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vesk::shell {

// WebKit reads a scheme answer's stream 8 KiB at a time, one asynchronous read after the other, and a
// GLib stream completes each such read on a later turn of the main loop: a 1 MB range took 125 turns of
// the loop shared with the windows, and the page waited on them. This stream completes its reads at once,
// a burst of them (kBurstBytes) per turn, so a range leaves in one go and the loop still breathes between
// bursts of a long answer. Reads past the end answer 0; a cancelled read answers G_IO_ERROR_CANCELLED.
inline constexpr std::size_t kBurstBytes = std::size_t{1} << 20;

// Each read WebKit gets back becomes one message to the web process, and a message whose body passes
// 4 KiB does not travel in the socket: it gets a shared-memory file of its own, made, mapped, sent,
// mapped again and torn down on both sides, which cost this process ~0.5 ms of processor per 8 KiB read
// (1–2 s for a 24 MB model). An asynchronous read therefore answers at most this much, which leaves room
// for the message's own fields inside the 4 KiB. Plain reads are not cut.
inline constexpr std::size_t kAsyncReadBytes = 3840;

// A new stream (full reference) over `bytes`, which it keeps alive.
GInputStream* byte_stream_new(std::shared_ptr<const std::string> bytes);

}  // namespace vesk::shell
