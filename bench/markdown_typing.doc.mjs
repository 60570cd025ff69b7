// A synthetic Markdown document of about `bytes` bytes: headings, paragraphs (some CJK), lists, code
// fences, tables, quotes and images, as a long real document has them.
export function makeLargeMarkdown(bytes = 1_000_000) {
  const parts = ["# Large document\n"];
  let size = parts[0].length;
  for (let i = 0; size < bytes; i++) {
    const section = [
      `## Section ${i}\n`,
      `Paragraph ${i} with *emphasis*, **strong text**, \`inline code\` and a [link](https://example.test/${i}). The quick brown fox jumps over the lazy dog while the editor keeps every untouched block byte for byte.\n`,
      `中文段落 ${i}：这是一个用于测试的段落，包含**加粗**和*强调*，以及一些标点。编辑器应当保持未改动的段落逐字不变。\n`,
      `* item ${i}.1\n* item ${i}.2 with text\n* item ${i}.3\n`,
      i % 3 === 0 ? "```js\nfunction f" + i + "(x) {\n  return x * " + i + ";\n}\n```\n" : `> Quote ${i}: a short remark.\n`,
      i % 5 === 0 ? `| a | b | c |\n|---|---|---|\n| ${i} | two | three |\n| x | y | z |\n` : `1. first\n2. second\n`,
      i % 7 === 0 ? `![Figure ${i}](images/fig-${i}.png)\n<!-- vesk:image-ratio=0.75 -->\n` : `Closing line ${i}.\n`,
    ].join("\n");
    parts.push(section);
    size += section.length + 1;
  }
  parts.push("End of the large document.\n");
  return parts.join("\n");
}

// Puts the caret at the end of a paragraph in the middle of the editor (`offset` paragraphs further on), with
// that paragraph in the middle of the view: where the typing benchmarks type. Runs in the page.
export const FOCUS_MIDDLE_PARAGRAPH = `
  const ps = document.querySelectorAll('.milkdown-host .ProseMirror > p');
  const p = ps[Math.floor(ps.length / 2) + (arguments[0] || 0)];
  p.scrollIntoView({ block: 'center' });
  document.querySelector('.milkdown-host .ProseMirror').focus();
  const r = document.createRange();
  r.selectNodeContents(p);
  r.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(r);`;
