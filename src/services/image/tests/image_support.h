// Helpers of the image-service tests: fixtures, PNG pixels, and command calls through the service's rows
// whose answers come from the decode queue's thread.
#pragma once

#include <png.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "scratch.h"
#include "services/image/decode_queue.h"
#include "services/image/image.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::test {

inline std::string image_fixture(std::string_view name) { return std::string(VESK_FIXTURES) + "/images/" + std::string(name); }

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

// A PNG file's pixels as 8-bit RGBA; empty when it is no PNG.
inline Pixels png_pixels(std::string_view png) {
  Pixels p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return p;
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return {};
  p.width = image.width;
  p.height = image.height;
  return p;
}

// Red, green or blue, for the lossy marker pictures: which channel clearly leads.
inline char dominant(const std::uint8_t* px) {
  if (px[0] > 160 && px[1] < 100 && px[2] < 100) return 'r';
  if (px[1] > 160 && px[0] < 100 && px[2] < 100) return 'g';
  if (px[2] > 160 && px[0] < 100 && px[1] < 100) return 'b';
  return '?';
}

inline const shell::CommandTable& image_table() {
  static const shell::CommandTable table{image::command_rows()};
  return table;
}

// A call in flight: its answer arrives from whichever thread answers it.
class Call {
 public:
  Call(RecordingApp& app, const std::string& name, const shell::json& args, const std::string& window = "main") {
    auto answered = std::make_shared<std::promise<shell::Answer>>();
    answer_ = answered->get_future();
    known_ = image_table().dispatch(
        app, shell::CommandCall{name, "application/json", args.dump(), window,
                                [answered](shell::Answer a) { answered->set_value(std::move(a)); }});
  }
  bool known() const { return known_; }
  shell::Answer get() { return answer_.get(); }

 private:
  std::future<shell::Answer> answer_;
  bool known_ = false;
};

inline bool is_envelope(const shell::Answer& a) {
  return a.kind == shell::Answer::Kind::Raw && a.body.size() > 16 && a.body.compare(0, 4, "VSKP") == 0 &&
         a.body.compare(8, 8, "\x89PNG\r\n\x1a\n") == 0;
}

}  // namespace vesk::test
