// Seek benchmark driver (bench/media_seek.sh): opens one MP4 through a given source element, demuxes it
// with qtdemux in pull mode (as playbin does for a random-access source) and times flushing key-unit seeks
// to fixed fractions of the duration, each until the pipeline has prerolled again. Prints one line:
// "<open ms> <seek ms>..." Usage: media_seek_bench '<source description>' [seeks] [decode]; with "decode" the
// video is decoded too, so a seek lasts until its key frame is a picture, as in a player.
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool wait_async_done(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE;
  if (m && !ok) {
    GError* err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    std::fprintf(stderr, "error: %s\n", err ? err->message : "?");
    if (err) g_error_free(err);
  }
  if (m) gst_message_unref(m);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: media_seek_bench '<source>' [seeks]\n");
    return 2;
  }
  int seeks = argc > 2 ? std::atoi(argv[2]) : 20;
  bool decode = argc > 3 && std::string(argv[3]) == "decode";
  std::string text = std::string(argv[1]) + " ! qtdemux name=d d.video_0 ! " + (decode ? "avdec_h264 ! " : "") +
                     "fakesink sync=false";
  GError* err = nullptr;
  double t0 = now_ms();
  GstElement* pipeline = gst_parse_launch(text.c_str(), &err);
  if (!pipeline) {
    std::fprintf(stderr, "%s\n", err ? err->message : "cannot build the pipeline");
    return 1;
  }
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (!wait_async_done(pipeline)) return 1;
  std::printf("%.3f", now_ms() - t0);
  gint64 duration = 0;
  if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) || duration <= 0) return 1;
  for (int i = 0; i < seeks; ++i) {
    // Spread over the file, jumping back and forth: 0.9, 0.1, 0.7, 0.3, ...
    double f = (i % 2 == 0) ? 0.9 - 0.8 * (i / 2) / seeks : 0.1 + 0.8 * (i / 2) / seeks;
    double t = now_ms();
    gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                            static_cast<gint64>(duration * f));
    if (!wait_async_done(pipeline)) return 1;
    std::printf(" %.3f", now_ms() - t);
  }
  std::printf("\n");
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return 0;
}
