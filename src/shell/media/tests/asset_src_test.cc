// The asset scheme's media source: which URLs it serves, the bytes it hands out at any offset (a demuxer
// seeks by reading elsewhere), what it refuses, and the MP4 and WebM fixtures played and sought through
// playbin.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "scratch.h"
#include "shell/media/asset_src.h"
#include "shell/media/environment.h"
#include "shell/media/media_request.h"

namespace vesk::shell::media {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The static initialiser makes initialisation and registration happen once per process, however
// many tests call this. The function returns void because ASSERT_TRUE needs that.
void init_gstreamer() {
  static bool done = [] {
    gst_init(nullptr, nullptr);
    return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "veskasset", "test registration",
                                      vesk_asset_src_register, "0", "Proprietary", "vesk", "vesk",
                                      "https://localhost/") == TRUE;
  }();
  ASSERT_TRUE(done);
}

// Puts the path in as it is, without percent-encoding, so it suits paths that hold no "%", "?" or
// "#". The path must start with a slash, because the host is written without one.
std::string url_of(const std::string& path, std::string_view key = "k3y") {
  return "vesk-asset://localhost" + path + "?vesk-media-key=" + std::string(key);
}

// Calls media_target with rules built by hand, so neither the environment nor real files matter
// here. Paths need not exist: whether a file can be opened is decided later, by the source's
// start.
TEST(MediaTarget, JudgesTheUrl) {
  MediaRules rules{{"/home/u/**", "/srv/*.mp4"}, "k3y"};
  struct Case {
    std::string uri;
    std::string path;     // served, or
    std::string refusal;  // refused
  };
  const Case cases[] = {
      {"vesk-asset://localhost/home/u/a%20b/%231%3F.mp4?vesk-media-key=k3y", "/home/u/a b/#1?.mp4", ""},
      {"vesk-asset://localhost/home/u/x.mp4?vesk-revision=3&vesk-media-key=k3y#t=4", "/home/u/x.mp4", ""},
      {"vesk-asset://localhost/srv/v.mp4?vesk-media-key=k3y", "/srv/v.mp4", ""},
      {"vesk-asset://localhost/home/u/x.mp4", "", "not asked for by the application's page"},
      {"vesk-asset://localhost/home/u/x.mp4?vesk-media-key=k3z", "", "not asked for by the application's page"},
      {"vesk-asset://localhost/home/u/x.mp4?vesk-media-key=k3", "", "not asked for by the application's page"},
      {"vesk-asset://localhost/home/u/x.mp4?vesk-media-key=", "", "not asked for by the application's page"},
      {"vesk-asset://localhost/etc/passwd?vesk-media-key=k3y", "", "outside the asset scope"},
      {"vesk-asset://localhost/srv/deeper/v.mp4?vesk-media-key=k3y", "", "outside the asset scope"},
      {"vesk-asset://localhost/home/u/../../etc/passwd?vesk-media-key=k3y", "", "outside the asset scope"},
      {"vesk-asset://localhost/home/u/%2e%2e/v/x.mp4?vesk-media-key=k3y", "", "outside the asset scope"},
      {"vesk-asset://localhost/home/u/x%00.mp4?vesk-media-key=k3y", "", "malformed path"},
      {"vesk-asset://localhost/home/u/x%zz.mp4?vesk-media-key=k3y", "", "malformed path"},
      {"vesk-asset://elsewhere/home/u/x.mp4?vesk-media-key=k3y", "", "not a local asset URL"},
      {"file:///home/u/x.mp4?vesk-media-key=k3y", "", "not a local asset URL"},
  };
  for (const auto& c : cases) {
    auto t = media_target(c.uri, rules);
    EXPECT_EQ(t.path, c.path) << c.uri;
    EXPECT_EQ(t.refusal, c.refusal) << c.uri;
  }
  // Without a key handed down nothing is served, whatever the URL carries.
  EXPECT_EQ(media_target("vesk-asset://localhost/home/u/x.mp4?vesk-media-key=", MediaRules{{"/**"}, ""}).refusal,
            "not asked for by the application's page");
}

TEST(MediaSetup, SandboxFolders) {
  struct Case {
    std::string pattern;
    std::string folder;
  };
  // For "/a/b?/c" the text before the wildcard is "/a/b", which is half a name, so it is cut back
  // to "/a". A pattern without wildcards gives the folder of the file it names.
  const Case folders[] = {{"/**", "/"}, {"/home/u/**", "/home/u"}, {"/srv/*.mp4", "/srv"},
                          {"/data/film.mp4", "/data"}, {"/a/b?/c", "/a"}};
  for (const auto& c : folders) EXPECT_EQ(fixed_folder(c.pattern), c.folder) << c.pattern;
  struct Answer {
    std::string folder;
    SandboxAnswer answer;
  };
  // The home folder here is "/srv/me", which makes "/home/u" an ordinary folder that is taken.
  // "/process" begins with the text "/proc" but has no slash after it, so it must not count as
  // lying inside it.
  const Answer answers[] = {{"/", SandboxAnswer::TooBroad},         {"/home", SandboxAnswer::TooBroad},
                            {"/root", SandboxAnswer::TooBroad},     {"/home/u", SandboxAnswer::Taken},
                            {"/proc", SandboxAnswer::Never},        {"/proc/self", SandboxAnswer::Never},
                            {"/dev", SandboxAnswer::Never},         {"/sys/fs", SandboxAnswer::Never},
                            {"/process", SandboxAnswer::Taken},     {"/tmp", SandboxAnswer::Taken},
                            {"/work/media", SandboxAnswer::Taken},  {"/srv/me", SandboxAnswer::TooBroad}};
  for (const auto& a : answers) EXPECT_EQ(sandbox_answer(a.folder, "/srv/me"), a.answer) << a.folder;
}

TEST(MediaSetup, SetsTheVariablesTheWebProcessReads) {
  TempDir dir("media");
  // prepare_media_playback writes these four process-wide variables, so each gets a known value
  // first. The path already in GST_PLUGIN_PATH shows that existing entries are kept.
  ScopedEnv plugins("GST_PLUGIN_PATH", "/opt/other");
  ScopedEnv protocols("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "");
  ScopedEnv scope(kScopeVariable, "");
  ScopedEnv key(kKeyVariable, "");
  std::string home = dir / "home";
  ::mkdir(home.c_str(), 0700);
  auto setup = prepare_media_playback({"$HOME/**", dir / "missing/**"}, home + "/", dir / "plugins");
  // The key is 16 random bytes written as two hex digits each.
  EXPECT_EQ(setup.key.size(), 32u);
  EXPECT_EQ(std::getenv(kKeyVariable), setup.key);
  EXPECT_EQ(std::string(std::getenv(kScopeVariable)), home + "/**\n" + dir / "missing/**" + "\n");
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), dir / "plugins" + ":/opt/other");
  EXPECT_EQ(std::string(std::getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS")), "vesk-asset");
  // The home folder is exposed as what it holds (nothing yet); the missing folder is left out, since WebKit
  // refuses one that does not exist.
  EXPECT_EQ(setup.sandbox_paths, (std::vector<std::string>{dir / "plugins"}));
  // The home folder goes in as what it holds; a folder holding one WebKit mounts writable stays out whole.
  for (const char* sub : {"/home/.cache", "/home/.cache/webkit", "/home/Music", "/run", "/run/user", "/srv"}) {
    ::mkdir((dir.path() + sub).c_str(), 0700);
  }
  // A file lying directly in the home folder has no folder of its own to be exposed through, so it
  // is expected in the list by itself.
  test::write_file(dir / "home/song.mp3", "x");
  // Home is too broad, so its entries are judged one by one: ".cache" holds the writable
  // ".cache/webkit" and is dropped, while "Music" and "song.mp3" stay. "run" is dropped for
  // holding "run/user", and "srv" goes in whole. One writable folder is given with a slash at its
  // end to show that it is normalised before comparing.
  auto kept = prepare_media_playback({"$HOME/**", dir / "run/**", dir / "srv/**"}, home, dir / "plugins",
                                     {home + "/.cache/webkit/", dir / "run/user"});
  EXPECT_EQ(kept.sandbox_paths,
            (std::vector<std::string>{dir / "home/Music", dir / "home/song.mp3", dir / "plugins", dir / "srv"}));
  // Every start makes a new key.
  EXPECT_NE(prepare_media_playback({"/**"}, home, dir / "plugins").key, setup.key);
  // Three calls have been made with the same plugin folder, yet it is listed once, because an
  // entry already present is not added again.
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), dir / "plugins" + ":/opt/other");
}

// The source element alone, its pad pulled by the test as a demuxer would.
class PulledSource {
 public:
  // Makes the element from its URI, so the scheme lookup is tested along with the element. When
  // that fails the other members stay null, so made() must be checked before start, pull or size
  // is called.
  explicit PulledSource(const std::string& uri) {
    GError* err = nullptr;
    element_ = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), "source", &err);
    if (err) g_error_free(err);
    if (!element_) return;
    // A new element has a floating reference. Sinking it gives this object a reference of its own,
    // which the destructor releases.
    gst_object_ref_sink(element_);
    bus_ = gst_bus_new();
    // There is no pipeline to provide a bus, and without one the error messages that start() reads
    // would be dropped.
    gst_element_set_bus(element_, bus_);
    sink_ = gst_pad_new("sink", GST_PAD_SINK);
    GstPad* src = gst_element_get_static_pad(element_, "src");
    gst_pad_link(src, sink_);
    // gst_element_get_static_pad returned a reference of its own; giving it back does not undo the
    // link.
    gst_object_unref(src);
  }
  ~PulledSource() {
    if (!element_) return;
    // Deactivating the sink pad also deactivates its linked peer, which stops the source. The
    // element must then reach NULL before its last reference goes, as GStreamer does not allow
    // disposing of one in a higher state.
    gst_pad_activate_mode(sink_, GST_PAD_MODE_PULL, FALSE);
    gst_element_set_state(element_, GST_STATE_NULL);
    gst_object_unref(sink_);
    gst_element_set_bus(element_, nullptr);
    gst_object_unref(bus_);
    gst_object_unref(element_);
  }
  bool made() const { return element_ != nullptr; }

  // Starts the element in pull mode; false, with the element's error text, when it refuses.
  bool start(std::string* error) {
    // READY judges nothing yet. Activating the pad in pull mode is what makes the base class call
    // the element's start, so a refusal shows in the next step and PAUSED is never needed.
    if (gst_element_set_state(element_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) return false;
    if (gst_pad_activate_mode(sink_, GST_PAD_MODE_PULL, TRUE)) return true;
    // The element posts its error from within the activation call, so the message is already on
    // the bus and the pop need not wait.
    if (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR)) {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      *error = err ? err->message : "";
      if (err) g_error_free(err);
      gst_message_unref(m);
    }
    return false;
  }

  // Leaves `out` empty unless the flow is OK. With a null buffer passed in, the source allocates
  // one, and the caller has to release it after copying the bytes.
  GstFlowReturn pull(guint64 offset, guint length, std::string& out) {
    GstBuffer* buf = nullptr;
    GstFlowReturn r = gst_pad_pull_range(sink_, offset, length, &buf);
    out.clear();
    if (r == GST_FLOW_OK) {
      GstMapInfo map;
      gst_buffer_map(buf, &map, GST_MAP_READ);
      out.assign(reinterpret_cast<const char*>(map.data), map.size);
      gst_buffer_unmap(buf, &map);
      gst_buffer_unref(buf);
    }
    return r;
  }

  gint64 size() {
    // Stays -1 when the query fails, so a failure cannot be mistaken for an empty file.
    gint64 size = -1;
    gst_pad_peer_query_duration(sink_, GST_FORMAT_BYTES, &size);
    return size;
  }

 private:
  GstElement* element_ = nullptr;
  GstBus* bus_ = nullptr;
  GstPad* sink_ = nullptr;
};

// The source reads its rules from the environment at start, so the variables are members that last
// for the whole test. dir_ must stay declared before scope_, whose initialiser uses its path. The
// key is the default one of url_of.
class AssetSource : public ::testing::Test {
 protected:
  void SetUp() override { init_gstreamer(); }
  TempDir dir_{"media"};
  ScopedEnv scope_{kScopeVariable, dir_.path() + "/inside/**\n"};
  ScopedEnv key_{kKeyVariable, "k3y"};
};

TEST_F(AssetSource, ReadsAnyRangeInAnyOrder) {
  ::mkdir((dir_ / "inside").c_str(), 0700);
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7919 + i / 251) & 0xff));
  test::write_file(dir_ / "inside/film.bin", bytes);
  PulledSource src(url_of(dir_ / "inside/film.bin"));
  ASSERT_TRUE(src.made());
  std::string error;
  ASSERT_TRUE(src.start(&error)) << error;
  EXPECT_EQ(src.size(), 300000);
  struct Read {
    guint64 offset;
    guint length;
    GstFlowReturn flow;
    std::size_t got;
  };
  // Forward, far ahead, back to the start, across and past the end: what a demuxer's seeks look like.
  const Read reads[] = {{0, 4096, GST_FLOW_OK, 4096},          {250000, 1000, GST_FLOW_OK, 1000},
                        {10, 3, GST_FLOW_OK, 3},                {299990, 100, GST_FLOW_OK, 10},
                        {299999, 1, GST_FLOW_OK, 1},            {300000, 10, GST_FLOW_EOS, 0},
                        {1u << 31, 10, GST_FLOW_EOS, 0},        {123457, 65536, GST_FLOW_OK, 65536}};
  // At 299990 ten of the 300000 bytes are left, so a pull of 100 succeeds with 10. At 300000
  // nothing is left and the flow is EOS. One source serves these reads in turn, so an offset
  // carried over from an earlier read would show up as wrong bytes.
  for (const auto& r : reads) {
    std::string got;
    EXPECT_EQ(src.pull(r.offset, r.length, got), r.flow) << r.offset;
    // Rows that expect nothing must not call substr, which throws for an offset beyond the
    // string's end, such as 1u << 31.
    EXPECT_EQ(got, r.got ? bytes.substr(r.offset, r.got) : std::string()) << r.offset;
  }
}

TEST_F(AssetSource, RefusesWhatThePageMayNotRead) {
  ::mkdir((dir_ / "inside").c_str(), 0700);
  ::mkdir((dir_ / "inside/folder").c_str(), 0700);
  // This file exists and can be read, so it is the scope that refuses it and not a failed open.
  test::write_file(dir_ / "outside.mp4", "secret");
  test::write_file(dir_ / "inside/ok.mp4", "fine");
  ASSERT_EQ(::mkfifo((dir_ / "inside/pipe.mp4").c_str(), 0600), 0);
  struct Case {
    std::string uri;
    std::string error;  // a part of the element's error text
  };
  const Case cases[] = {
      {url_of(dir_ / "outside.mp4"), "refused: outside the asset scope"},
      {url_of(dir_ / "inside/../outside.mp4"), "refused: outside the asset scope"},
      {url_of(dir_ / "inside/ok.mp4", "nope"), "refused: not asked for by the application's page"},
      {"vesk-asset://localhost" + dir_ / "inside/ok.mp4", "refused: not asked for by the application's page"},
      {url_of(dir_ / "inside/missing.mp4"), "No such file or directory"},
      {url_of(dir_ / "inside/folder"), "Is a directory"},
      // A pipe would never end; it is refused without waiting for a writer.
      {url_of(dir_ / "inside/pipe.mp4"), "not a regular file"},
  };
  for (const auto& c : cases) {
    PulledSource src(c.uri);
    // Even a URL that will be refused yields an element, because setting the URI only stores it.
    // The refusal has to come from start.
    ASSERT_TRUE(src.made()) << c.uri;
    std::string error;
    EXPECT_FALSE(src.start(&error)) << c.uri;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.uri << ": " << error;
  }
  // Without the program's variables the element serves nothing at all.
  ::unsetenv(kKeyVariable);
  // The scope variable is still set and the URL carries the former key. One missing variable is
  // enough for rules_from_environment to return empty rules, and an empty key refuses any URL.
  PulledSource src(url_of(dir_ / "inside/ok.mp4"));
  std::string error;
  EXPECT_FALSE(src.start(&error));
  EXPECT_NE(error.find("not asked for"), std::string::npos) << error;
}

// Waits for one of `types` on the bus; the long limit only keeps a broken pipeline from hanging the run.
GstMessage* wait_for(GstElement* pipeline, GstMessageType types) {
  GstBus* bus = gst_element_get_bus(pipeline);
  // Errors are added to the wanted types so that a failing pipeline ends the wait early; callers
  // therefore check the type of what they get. The result is null after 120 seconds, and otherwise
  // the caller must unref it.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                             static_cast<GstMessageType>(types | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  return m;
}

TEST_F(AssetSource, PlaybinPlaysAndSeeksTheVideos) {
  // The fixtures lie outside the temporary folder that the test class puts in scope, so the scope
  // is replaced for this test. The key set by the class still applies.
  ScopedEnv scope(kScopeVariable, std::string(VESK_FIXTURES) + "/**");
  struct Case {
    const char* name;
    gint64 at_least;  // the fixture's length, a little less
  };
  const Case cases[] = {{"clip.mp4", 7 * GST_SECOND}, {"clip.webm", 3 * GST_SECOND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pipeline_text = "playbin uri=\"" + url_of(std::string(VESK_FIXTURES) + "/media/" + c.name) +
                                "\" video-sink=fakesink audio-sink=fakesink";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(pipeline_text.c_str(), &err);
    ASSERT_TRUE(pipeline) << (err ? err->message : "");
    // Going to PAUSED runs in the background. ASYNC_DONE tells that the sinks hold their first
    // data, and before that the duration may be unknown and a seek may fail.
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    GstMessage* m = wait_for(pipeline, GST_MESSAGE_ASYNC_DONE);
    ASSERT_TRUE(m);
    ASSERT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ASYNC_DONE);
    gst_message_unref(m);
    gint64 duration = 0;
    ASSERT_TRUE(gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration));
    EXPECT_GT(duration, c.at_least);

    // Nine tenths in, so an 8 second clip is sought to 7.2 seconds. That is far from what was read
    // at the start, and leaves little to play before the end.
    gint64 target = duration * 9 / 10;
    ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target));
    // A flushing seek makes the sinks wait for data again and post a second ASYNC_DONE. The first
    // was taken off the bus above, so this one belongs to the seek.
    m = wait_for(pipeline, GST_MESSAGE_ASYNC_DONE);
    ASSERT_TRUE(m);
    ASSERT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ASYNC_DONE);
    gst_message_unref(m);
    gint64 position = 0;
    ASSERT_TRUE(gst_element_query_position(pipeline, GST_FORMAT_TIME, &position));
    // Allows a tenth of a second, as the reported position need not fall exactly on the target:
    // for a target of 7.2 seconds, 7.1 is accepted.
    EXPECT_GE(position, target - GST_SECOND / 10);

    // Played on from there to the end.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The pipeline posts EOS once its sinks have reached the end, so this also shows that the
    // source ends the stream properly after a seek.
    m = wait_for(pipeline, GST_MESSAGE_EOS);
    ASSERT_TRUE(m);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
    gst_message_unref(m);
    // Brings the streaming threads to a halt and makes the source close its file; a pipeline must
    // be in NULL before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
}

}  // namespace
}  // namespace vesk::shell::media
