/*
 * Holds the text of the data folder's read-me as a constant compiled into the program and hands it
 * out as a view. resolve_data_dir, through write_readme_if_missing, writes it only into a folder
 * that has no README.md, so an edit here does not reach folders that already have one.
 */
#include <string_view>

#include "platform/data_folder.h"

namespace vesk::platform {

namespace {
// A raw string: quotes, backslashes and line breaks reach the file as typed, and only a closing
// parenthesis followed by md and a quote ends it. The text starts right after the opening
// parenthesis, so the file begins with its heading and not with an empty line.
constexpr std::string_view kReadme = R"md(# ~/.vesk/ — Vesk 的数据目录（AI agent 可读写）

Vesk 是一个本地文件阅读器：它自己不带 AI，也不需要任何 API key。文件在你的电脑上打开和编辑；程序联网只用于检查更新、发送使用情况报告，以及 React 组件预览加载模块、Markdown 编辑器获取链接标题这类本身需要网络的功能。Vesk 把自己的数据以开放格式放在固定路径，方便你自己的 AI agent（Claude Code、Codex 等）直接读写，比如通读你打开过的文档，再批量打上标签。

Vesk is a local file reader. It has no AI of its own and needs no API key. Your files are opened and edited on your computer; the program goes online only to check for updates, to send usage reports, and for features that need the network by nature, such as loading modules for the React preview or fetching link titles in the Markdown editor. Vesk keeps its data in open formats at fixed paths, so that your own AI agent can work on it directly: for example, read through the documents you opened and tag them in bulk.

## tags.json — 标签

```json
{
  "version": 1,
  "tags": ["合同", "待读", "论文"],
  "files": {
    "/home/me/文档/租房合同.docx": {
      "tags": ["合同"],
      "name": "租房合同.docx",
      "size": 48213,
      "mtime": 1718000000
    }
  }
}
```

- `tags` 是全局标签列表：即使没有任何文件在用，标签名也会保留。
- `files` 以文件的绝对路径为键。`name`、`size`、`mtime` 用来在文件被移动或改名后认回它：只有这三项恰好与唯一一个文件完全一致时，标签才会重新挂上。
- 某个文件的标签清空后，它的整个条目会被删除，但标签名仍留在全局 `tags` 里。

## 修改何时生效

Vesk 每 3 秒、以及窗口重新获得焦点时都会重新读取 tags.json，无需重启。用户正在 Vesk 里打标签时，以 Vesk 自己的写入为准；agent 写完后，隔一两秒再写一次更稳妥。

## 用户打开过哪些文档

Vesk 的网页存储在 `~/.local/share/com.tavren.vesknolt/webview/`（设置了 `$XDG_DATA_HOME` 时在 `$XDG_DATA_HOME/com.tavren.vesknolt/webview/`）。其中 `localstorage/vesk_localhost_0.localstorage` 是 local storage 的 SQLite 数据库，表 `ItemTable` 有 `key` 与 `value` 两列。键 `nolt.recent` 是最近打开的文件（最多 50 个）；键 `nolt.folders` 是手动分组和关联文件夹，关联文件夹带有 `linkedPath`。值是 UTF-16LE 编码的 JSON 文本：请按 blob 读出再解码，直接转成文本会在第一个零字节处截断。

## pptx-fonts/ — 演示文稿的精确字体包

```json
{
  "version": 1,
  "licenseAcknowledged": true,
  "fonts": [
    { "family": "思源黑体", "file": "SourceHanSansSC-Regular.otf", "weight": 400, "style": "normal" }
  ]
}
```

- `family` 必须与演示文稿里保存的字体名完全一致。
- `licenseAcknowledged` 为 true，表示放入字体的人确认自己有权使用并嵌入这些字体。
- 只接受本文件夹内的 `.ttf`、`.otf`、`.woff`、`.woff2` 文件；不跟随链接，也不读取文件夹以外的任何路径。
- 字体包改动后需要重启 Vesk。
- 字体只注册给 Vesk 自己使用，不会安装到系统里。

## 给 agent 的建议

1. 尽量复用已有的标签名，整套标签控制在 20 个以内。
2. 只给还没有标签的文件打标签，不要覆盖用户自己打的标签。
3. 写入前先列出拟用的标签，请用户确认。
4. 写之前先读出整个文件，改完后整份写回，不要只写一部分。

## 最后

这个文件夹里的文件都是 Vesk 自己的数据，可以放心备份，也可以放进云同步文件夹。删除 tags.json 只会丢掉标签，不会丢掉任何文件。
)md";
}  // namespace

// The view points into a literal that lives for the whole run, so callers may keep it without a
// copy.
std::string_view data_dir_readme() { return kReadme; }

}  // namespace vesk::platform
