#include "services/image/decode_queue.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/atomic_replace.h"

namespace vesk::image {

namespace {

// The envelope's header, written into the eight bytes the decoder reserved: "VSKP" and the page count,
// little-endian.
void write_envelope_header(std::string& bytes, std::uint32_t pages) {
  std::memcpy(bytes.data(), "VSKP", 4);
  for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<char>((pages >> (8 * k)) & 0xFF);
}

// The converted file replaces `dst` whole: a reader sees the old file or the new one, and a failed write
// leaves the old one as it was. An existing file keeps its mode and, where we may give it, its owner.
base::Result<void> write_replacing(const std::string& dst, std::string_view bytes) {
  std::string target = dst;
  if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(dst.c_str(), nullptr), &std::free); real) {
    target = real.get();
  }
  std::optional<platform::FileAttributes> attributes;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return base::Error{platform::os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
    attributes = platform::FileAttributes{static_cast<mode_t>(st.st_mode & 07777),
                                          platform::FileAttributes::Owner{st.st_uid, st.st_gid}};
  }
  platform::Replacement replacement(target, platform::SiblingName::Unique, attributes);
  replacement.write(bytes);
  auto failed = replacement.commit();
  // A folder that could not be flushed still holds the whole new file under its name.
  if (failed && failed->step != platform::ReplaceStep::FlushFolder) return base::Error{failed->text()};
  return {};
}

shell::Answer answer_of(base::Result<Encoded> r) {
  if (!r.ok()) return shell::Answer::of_error(r.error());
  return shell::Answer::of_raw(std::move(r->bytes));
}

}  // namespace

DecodeQueue::DecodeQueue(BeforeDecode before_decode)
    : before_decode_(std::move(before_decode)), thread_([this] { run(); }) {}

DecodeQueue::~DecodeQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string DecodeQueue::slot_of(const std::string& window, const std::string& request_id) {
  // The save-as conversion previews through the same command from the same window; its requests must not
  // supersede the page the user is looking at, nor the other way round.
  bool conversion = request_id.compare(0, kConvertPrefix.size(), kConvertPrefix) == 0;
  return (conversion ? "convert\n" : "view\n") + window;
}

void DecodeQueue::push(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool DecodeQueue::is_current(const std::string& window, const std::string& request_id) const {
  std::lock_guard lock(mu_);
  auto it = current_.find(slot_of(window, request_id));
  return it != current_.end() && it->second == request_id;
}

void DecodeQueue::cancel(const std::string& window, const std::string& request_id) {
  std::lock_guard lock(mu_);
  auto it = current_.find(slot_of(window, request_id));
  if (it != current_.end() && it->second == request_id) current_.erase(it);
}

void DecodeQueue::preview(const std::string& window, std::string path, std::uint32_t frame, std::string request_id,
                          shell::Responder respond) {
  {
    std::lock_guard lock(mu_);
    current_[slot_of(window, request_id)] = request_id;
  }
  push([this, window, path = std::move(path), frame, id = std::move(request_id), respond] {
    if (!is_current(window, id)) return respond(shell::Answer::of_error(std::string(kCancelled)));
    if (before_decode_) before_decode_(id);
    auto decoded = decode_file(path, frame, Output::Png, 8, [&] { return !is_current(window, id); });
    if (!is_current(window, id)) return respond(shell::Answer::of_error(std::string(kCancelled)));
    if (decoded.ok()) write_envelope_header(decoded->bytes, decoded->frames);
    respond(answer_of(std::move(decoded)));
  });
}

void DecodeQueue::convert(std::string src, std::string dst, Output out, shell::Responder respond) {
  push([this, src = std::move(src), dst = std::move(dst), out, respond] {
    if (auto checked = check_heic_source(src); !checked.ok()) return respond(shell::Answer::of_error(checked.error()));
    if (before_decode_) before_decode_("");
    auto decoded = decode_file(src, 0, out, 0);
    if (!decoded.ok()) return respond(shell::Answer::of_error(decoded.error()));
    respond(shell::Answer::from(write_replacing(dst, decoded->bytes)));
  });
}

void DecodeQueue::heic_preview(std::string path, shell::Responder respond) {
  push([this, path = std::move(path), respond] {
    if (auto checked = check_heic_source(path); !checked.ok()) {
      return respond(shell::Answer::of_error(checked.error()));
    }
    if (before_decode_) before_decode_("");
    respond(answer_of(decode_file(path, 0, Output::Jpeg, 0)));
  });
}

void DecodeQueue::run() {
  for (;;) {
    std::function<void()> job;
    std::deque<std::function<void()>> dropped;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        // Dropped unanswered: each responder answers its fallback as it goes, outside the lock.
        dropped.swap(jobs_);
      } else {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (!job) return;
    // A job that ends abnormally answers its own request with its fallback ("decode-failed") when the job
    // and its responder go; the queue and every later request carry on as before.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace vesk::image
