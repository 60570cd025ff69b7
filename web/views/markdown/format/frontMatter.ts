// Line normalisation and the split of a leading YAML or TOML block from the body.

export interface FrontMatter {
  format: "yaml" | "toml";
  raw: string;
}

export function normalizeLines(text: string): string[] {
  return text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n").split("\n");
}

function firstLine(text: string): string {
  const t = text.replace(/^\uFEFF/, "");
  const end = t.search(/[\r\n]/);
  return end < 0 ? t : t.slice(0, end);
}

export function splitFrontMatter(markdown: string): { frontMatter?: FrontMatter; body: string } {
  const head = firstLine(markdown).trim();
  if (head !== "---" && head !== "+++") return { body: markdown };
  const lines = normalizeLines(markdown);
  const yaml = head === "---";
  for (let i = 1; i < lines.length; i++) {
    const t = lines[i].trim();
    if (t === head || (yaml && t === "...")) {
      const raw = lines.slice(1, i).join("\n");
      const body = lines
        .slice(i + 1)
        .join("\n")
        .replace(/^\n/, "");
      return { frontMatter: { format: yaml ? "yaml" : "toml", raw }, body };
    }
  }
  return { body: markdown };
}
