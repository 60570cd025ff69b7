// Pretty-prints JSON text with two-space indentation by moving whitespace only: strings, numbers, literals,
// duplicate keys and key order stay exactly as written, so saving the shown text never alters a value.
// Text that is not valid JSON comes back unchanged.

export function reindentJson(text: string): string {
  try {
    JSON.parse(text);
  } catch {
    return text;
  }
  const out: string[] = [];
  let depth = 0;
  const newline = () => "\n" + "  ".repeat(depth);
  const n = text.length;
  let i = 0;
  const nextSignificant = (from: number) => {
    let j = from;
    while (j < n && (text[j] === " " || text[j] === "\t" || text[j] === "\n" || text[j] === "\r")) j++;
    return j;
  };
  while (i < n) {
    const c = text[i];
    if (c === " " || c === "\t" || c === "\n" || c === "\r") {
      i++;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      while (j < n && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      out.push(text.slice(i, j + 1));
      i = j + 1;
      continue;
    }
    if (c === "{" || c === "[") {
      const after = nextSignificant(i + 1);
      const close = c === "{" ? "}" : "]";
      if (text[after] === close) {
        out.push(c + close);
        i = after + 1;
        continue;
      }
      depth++;
      out.push(c + newline());
      i++;
      continue;
    }
    if (c === "}" || c === "]") {
      depth--;
      out.push(newline() + c);
      i++;
      continue;
    }
    if (c === ",") {
      out.push("," + newline());
      i++;
      continue;
    }
    if (c === ":") {
      out.push(": ");
      i++;
      continue;
    }
    let j = i;
    while (j < n && !' \t\n\r,:{}[]"'.includes(text[j])) j++;
    out.push(text.slice(i, j));
    i = j;
  }
  return out.join("");
}
