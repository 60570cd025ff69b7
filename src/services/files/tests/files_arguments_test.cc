// Every path a file command is given must be absolute and free of NUL, and every name a plain name: a
// relative path would resolve against the folder the program happens to run in, and a NUL would cut the
// path short ("<file>\0.png" would read "<file>").
#include <gtest/gtest.h>

#include <filesystem>

#include "files_support.h"

namespace vesk::files {
namespace {

using shell::Answer;
using shell::json;
using test::call;
using test::slurp;
using test::write_file;
using namespace std::string_literals;

TEST(FilesArguments, PathsMustBeAbsoluteAndWhole) {
  test::TempDir dir;
  write_file(dir / "f.txt", "secret");
  const std::string ok = dir / "f.txt";
  const std::string folder = dir.path();
  // Each command with arguments that are all usable; each path key in turn is then spoilt.
  struct Command {
    const char* name;
    json args;
    std::vector<const char*> path_keys;
  };
  const Command commands[] = {
      {"read_text_file", {{"path", ok}}, {"path"}},
      {"read_text_file_decoded", {{"path", ok}}, {"path"}},
      {"read_binary_file", {{"path", ok}}, {"path"}},
      {"read_file_bytes", {{"path", ok}}, {"path"}},
      {"read_pdf_bytes", {{"path", ok}}, {"path"}},
      {"is_directory", {{"path", folder}}, {"path"}},
      {"write_text_file", {{"path", ok}, {"content", "x"}}, {"path"}},
      {"write_binary_file", {{"path", ok}, {"data", {120}}}, {"path"}},
      {"write_base64_file", {{"path", ok}, {"data", "eA=="}}, {"path"}},
      {"replace_base64_file", {{"path", ok}, {"data", "eA=="}}, {"path"}},
      {"safe_write_text_file", {{"path", ok}, {"content", "x"}, {"expectedContent", "secret"}}, {"path"}},
      {"safe_write_binary_file", {{"path", ok}, {"data", {120}}, {"expectedData", {115}}}, {"path"}},
      {"list_file_versions", {{"path", ok}}, {"path"}},
      {"read_file_version", {{"path", ok}, {"versionId", "1-a-b-c.snapshot"}}, {"path"}},
      {"delete_file_version", {{"path", ok}, {"versionId", "1-a-b-c.snapshot"}}, {"path"}},
      {"binary_source_fingerprint", {{"path", ok}}, {"path"}},
      {"pdf_source_fingerprint", {{"path", ok}}, {"path"}},
      {"file_to_data_uri", {{"path", ok}}, {"path"}},
      {"list_dir", {{"path", folder}}, {"path"}},
      {"list_dir_deep", {{"path", folder}}, {"path"}},
      {"read_html_source", {{"path", ok}}, {"path"}},
      {"read_html_inlined", {{"path", ok}}, {"path"}},
      {"copy_file_to", {{"src", ok}, {"dst", dir / "copy.txt"}}, {"src", "dst"}},
      {"rename_file", {{"from", ok}, {"to", dir / "renamed.txt"}}, {"from", "to"}},
      {"move_file_back", {{"from", ok}, {"to", dir / "back.txt"}}, {"from", "to"}},
      {"move_into_dir", {{"from", ok}, {"dir", folder}}, {"from", "dir"}},
      {"unique_path_in_dir", {{"dir", folder}, {"name", "n.md"}}, {"dir"}},
      {"save_markdown_asset", {{"docPath", dir / "doc.md"}, {"name", "p.png"}, {"data", "eA=="}}, {"docPath"}},
      {"copy_markdown_asset", {{"docPath", dir / "doc.md"}, {"source", ok}}, {"docPath", "source"}},
  };
  const std::string relative = "vesk-relative-probe.txt";
  const std::string cut = ok + "\0.png"s;
  for (const auto& c : commands) {
    for (const char* key : c.path_keys) {
      test::RecordingApp app;
      json args = c.args;
      args[key] = relative;
      EXPECT_EQ(call(app, c.name, args).body, "不是绝对路径：" + relative) << c.name << " " << key;
      args[key] = cut;
      EXPECT_EQ(call(app, c.name, args).body, "路径中含有空字符：" + ok + "\\0.png") << c.name << " " << key;
      args[key] = "";
      EXPECT_EQ(call(app, c.name, args).body, "路径是空的") << c.name << " " << key;
    }
  }
  for (const char* name : {"stat_files", "paths_readable"}) {
    test::RecordingApp app;
    EXPECT_EQ(call(app, name, {{"paths", {ok, relative}}}).body, "不是绝对路径：" + relative) << name;
    EXPECT_EQ(call(app, name, {{"paths", {cut}}}).body, "路径中含有空字符：" + ok + "\\0.png") << name;
  }
  // Nothing was read, written or moved: the file is as it was and nothing landed in the working folder.
  EXPECT_EQ(slurp(ok), "secret");
  EXPECT_FALSE(std::filesystem::exists(relative));
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename(), "f.txt");
  }
}

TEST(FilesArguments, FreeNamesStayInTheirFolder) {
  test::RecordingApp app;
  test::TempDir dir;
  for (const char* name : {"../escape.md", "sub/x.md", "/etc/passwd", "..", "."}) {
    EXPECT_EQ(call(app, "unique_path_in_dir", {{"dir", dir.path()}, {"name", name}}).body,
              std::string("非法的文件名：") + name)
        << name;
  }
  EXPECT_EQ(test::json_of(call(app, "unique_path_in_dir", {{"dir", dir.path()}, {"name", "ok.md"}})), dir / "ok.md");
}

}  // namespace
}  // namespace vesk::files
