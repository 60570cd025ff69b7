/*
 * Takes one request from base64 text to a list of lines. cmd_ocr_image queues the work on a
 * recognition thread and returns; there ocr_image decodes the text, and recognize_image_lines
 * decodes the image, picks the languages, borrows that thread's engine and collects its lines.
 * Expected errors travel back as Result values, while an exception reaches the failure callback.
 * Engines are thread-local and need no lock.
 */
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/utf8.h"
#include "services/ocr/image_input.h"
#include "services/ocr/ocr.h"
#include "services/ocr/recognition_threads.h"

namespace vesk::ocr {

namespace {

// Tesseract gives up on images wider or taller than this.
constexpr l_int32 kMaxSide = 32767;

struct Engine {
  std::string key;  // tessdata folder and language set
  std::unique_ptr<tesseract::TessBaseAPI> api;
};

// A Tesseract engine may be used by one thread at a time, and initialising one reads its models (a second
// or more for Chinese), so each thread keeps its own for the language sets it last used.
constexpr std::size_t kEnginesPerThread = 2;

tesseract::TessBaseAPI* engine_for(const std::string& tessdata, const std::string& languages) {
  thread_local std::list<Engine> engines;  // most recently used first
  std::string key = tessdata + '\n' + languages;
  auto it = std::find_if(engines.begin(), engines.end(), [&](const Engine& e) { return e.key == key; });
  if (it != engines.end()) {
    // Relinks the node without moving the engine, so the front is now the set just used.
    engines.splice(engines.begin(), engines, it);
    return engines.front().api.get();
  }
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // A failed Init leaves the list untouched, so the next call with this key tries again.
  if (api->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
  api->SetPageSegMode(tesseract::PSM_AUTO);
  // Kept after Init because exit handlers run in reverse order of registration.
  stop_recognition_threads_at_exit();
  engines.push_front({std::move(key), std::move(api)});
  // A third set evicts the one unused longest. The new engine is at the front, so the pointer
  // returned stays valid until later calls on this thread push it out.
  if (engines.size() > kEnginesPerThread) engines.pop_back();
  return engines.front().api.get();
}

// Empty text counts as white space, which is how listed_line drops empty lines.
bool all_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = base::next_code_point(text, pos);
    bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                 (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                 c == 0x3000;
    if (!space) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> listed_line(std::string_view engine_line) {
  while (!engine_line.empty() && engine_line.back() == '\n') engine_line.remove_suffix(1);
  std::string normal = normalize_ocr_line(engine_line);
  if (all_white_space(normal)) return std::nullopt;
  return normal;
}

namespace {

// Tesseract polls this during Recognize. Both arguments are ignored because the flag is one for
// the whole process.
bool cancelled(void*, int) { return recognition_cancelled(); }

base::Error failed(std::string_view what) { return base::fail(std::string(kFailed) + std::string(what)); }

}  // namespace

base::Result<std::vector<std::string>> recognize_image_lines(std::string_view bytes) {
  auto pix = read_ocr_image(bytes);
  if (!pix.ok()) return base::fail(pix.error());
  // The pixel cap does not cover this: 40000 x 1000 is 40,000,000 pixels, under the cap, yet too
  // wide.
  if (pixGetWidth(pix->get()) > kMaxSide || pixGetHeight(pix->get()) > kMaxSide) {
    return failed("Image too large: at most 32767 pixels a side");
  }

  std::string tessdata = tessdata_dir();
  auto languages = language_set(LocaleEnv::from_environment(), tessdata);
  if (!languages.ok()) return base::fail(languages.error());
  tesseract::TessBaseAPI* api = engine_for(tessdata, *languages);
  if (!api) return base::fail(std::string(kNoLanguage));

  api->SetImage(pix->get());
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &cancelled;
  int status = api->Recognize(&monitor);
  if (status != 0) {
    // The engine stays cached after a failure, so it must let go of this image here as well.
    api->Clear();
    return failed(recognition_cancelled() ? "Recognition cancelled" : "Recognition failed");
  }

  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (it) {
    do {
      // `continue` in a do-while jumps to the condition, so Next still moves on to the following
      // line.
      if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
      // Tesseract hands over an array made with new[], which the caller must free.
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      if (auto line = listed_line(text.get())) lines.push_back(std::move(*line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  // The iterator points into the engine's results, so it has to go before Clear frees them.
  it.reset();
  // The engine keeps the image and its results until the next one; they can be large.
  api->Clear();
  return lines;
}

base::Result<std::vector<std::string>> ocr_image(std::string_view base64_data) {
  auto bytes = base::base64_decode(base64_data);
  if (!bytes.ok()) return base::fail(std::string(kBadData));
  // Told apart here because read_ocr_image would call zero bytes bad data.
  if (bytes->empty()) return base::fail(std::string(kEmptyImage));
  return recognize_image_lines(*bytes);
}

shell::Answer cmd_ocr_image(shell::Invocation& inv) {
  std::string data = inv.text("data");
  auto respond = inv.answer_later("ocr-failed: the recognition ended without an answer");
  // Both closures hold a copy of `respond`: the first answers with the result or its error, the
  // second when the work throws.
  recognition_threads().run([data = std::move(data), respond]() mutable {
    // `mutable` lets the text be moved out of the closure, so it is freed when this body ends, not
    // with the job.
    std::string taken = std::move(data);
    respond(shell::Answer::from(ocr_image(taken)));
  }, [respond](std::string failure) { respond(shell::Answer::of_error(std::move(failure))); });
  // The lines go out through `respond`, not through this value.
  return shell::Answer::of_json(nullptr);
}

namespace {
constexpr shell::CommandRow kRows[] = {
    {"ocr_image", shell::CommandKind::Async, "ocr", &cmd_ocr_image},
};
}  // namespace

// The span views a static array, so it stays valid as long as the program runs.
std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::ocr
