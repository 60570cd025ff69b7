// The file name the shell proposes when a new Markdown document is saved: its level-1 title on the first
// line, made safe for every file system. Free of editor code, so the shell can use it without loading the
// editor.

export function titleFileName(markdown: string, fallback: string): string {
  const first = markdown.replace(/\r\n?/g, "\n").split("\n", 1)[0];
  const m = /^#[ \t]+(.*)$/.exec(first);
  if (!m) return fallback;
  const cleaned = m[1]
    .replace(/[\\/:*?"<>|]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
  const name = Array.from(cleaned).slice(0, 80).join("");
  return name === "" ? fallback : `${name}.md`;
}

export const defaultMarkdownFileName = titleFileName;
