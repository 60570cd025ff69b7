// Issue 15's reproductions in the real editor: a word typed into one plain paragraph, or one paragraph
// deleted, publishes the file with only that paragraph's lines changed, whatever the blocks around it
// hold; the rewrite report names no risk of a block that was not replaced; undo gives back the file.

import { describe, expect, it } from "vitest";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import { mountEditor, publishNow, unmountEditor, type Mounted } from "./corpusCheck";

function paragraphWith(m: Mounted, text: string): { node: ProseNode; pos: number } {
  let found: { node: ProseNode; pos: number } | null = null;
  m.view.state.doc.forEach((node, pos) => {
    if (!found && node.type.name === "paragraph" && node.textContent === text) found = { node, pos };
  });
  if (!found) throw new Error(`no paragraph ${JSON.stringify(text)}`);
  return found;
}

async function afterEdit(value: string, edit: (m: Mounted) => void): Promise<{ published: string | undefined; report: unknown; undone: string | undefined }> {
  const m = await mountEditor(value);
  try {
    edit(m);
    publishNow();
    const published = m.changes.at(-1);
    const report = m.reports.at(-1);
    while (undo(m.view.state, m.view.dispatch));
    publishNow();
    return { published, report: report && { changedBlocks: report.changedBlocks, rewrittenRisks: report.rewrittenRisks }, undone: m.changes.at(-1) };
  } finally {
    await unmountEditor(m);
  }
}

const appendTo = (text: string, word: string) => (m: Mounted) => {
  const { node, pos } = paragraphWith(m, text);
  m.view.dispatch(m.view.state.tr.setSelection(TextSelection.create(m.view.state.doc, pos + node.nodeSize - 1)));
  m.view.dispatch(m.view.state.tr.insertText(word));
};

const remove = (text: string) => (m: Mounted) => {
  const { node, pos } = paragraphWith(m, text);
  m.view.dispatch(m.view.state.tr.delete(pos, pos + node.nodeSize));
};

describe("a word typed into a plain paragraph keeps every other block's bytes", () => {
  it.each([
    ["a reference link and its definition", "Intro.\n\nSee [the guide][g] for more.\n\n[g]: https://example.com/guide\n\nEdit me.\n"],
    ["a collapsed reference in a table cell", "| a | b |\n|---|---|\n| [x][] | y |\n\n[x]: https://x.test\n\nEdit me.\n"],
    ["a definition right after the edited paragraph", "Edit me.\n\n[g]: https://example.com/g \"Title\"\n\nSee [g].\n"],
    ["definitions at the start of the file", "[g]: https://x.test\n[h]: https://y.test\n\nEdit me.\n\nSee [g] and [h].\n"],
    ["definitions at the end of the file after the edited paragraph", "See [g].\n\nEdit me.\n\n[g]: https://x.test\n"],
    ["indented code", "Para one.\n\n    code line\n    more\n\nEdit me.\n"],
    ["an ordered list numbered 1. 1. 2.", "1. a\n1. b\n2. c\n\nEdit me.\n"],
    ["an ordered list with parentheses", "1) a\n2) b\n\nEdit me.\n"],
    ["lazy continuation lines", "- item one\ncontinued lazily\n- item two\n  and\nlazy again\n\nEdit me.\n"],
    ["a <details> section without a blank line before </details>", "<details>\n<summary>More</summary>\n\nHidden text.\n</details>\n\nEdit me.\n"],
    ["a <details> section with its blank lines", "<details>\n<summary>More</summary>\n\nHidden text.\n\n</details>\n\nEdit me.\n"],
    ["nested lists indented by four", "* a\n    * b\n    * c\n* d\n\nEdit me.\n"],
    ["nested lists with tabs and + bullets", "+ a\n\t+ b\n+ c\n\nEdit me.\n"],
    ["[url](url)", "See [https://x.test](https://x.test) now.\n\nEdit me.\n"],
    ["a bare URL", "See https://x.test/a_b now.\n\nEdit me.\n"],
    ["a trailing space after <br>", "line one<br> \nline two\n\nEdit me.\n"],
    ["a hard break of two spaces", "line one  \nline two\n\nEdit me.\n"],
    ["a setext heading followed at once by a paragraph", "Contributing\n------------\nSee [https://x.test](https://x.test),\nor [here](https://y.test).\n\nEdit me.\n"],
    ["raw HTML blocks", '<p align="center"><img src="logo.png" alt="Logo"></p>\n\nEdit me.\n\n<div>\n\n*inside*\n\n</div>\n'],
    ["an HTML comment", "<!-- YAML\nadded: v0.1\n-->\n\nEdit me.\n"],
    ["entities", "&copy; 2020 &amp; more &#x2611;\n\nEdit me.\n"],
    ["escapes", "1986\\. A year \\*not\\* emphasis\n\nEdit me.\n"],
    ["a table written tight", "|a|b|\n|:-|-:|\n|1|2|\n|3|\n\nEdit me.\n"],
    ["emphasis written with underscores", "__strong__ and _em_ and *em*\n\nEdit me.\n"],
    ["a quote with * bullets", "> * one\n> * two\n\nEdit me.\n"],
    ["a fence inside a list item", "- item\n\n  ```sh\n  make\n  ```\n\nEdit me.\n"],
    ["footnotes", "Text[^1].\n\n[^1]: The note.\n\nEdit me.\n"],
    ["blank lines after the edited paragraph", "Edit me.\n\n\n\n# Next\n"],
    ["an HTML block right after the edited paragraph", "<div>\n\nEdit me.\n</div>\n"],
    ["the edited paragraph followed at once by a list", "Edit me.\n* one\n* two\n"],
    ["no line feed at the end", "Intro [x][].\n\n[x]: https://x.test\n\nEdit me."],
    ["CRLF line endings and a reference", "See [a][].\r\n\r\n[a]: https://x.test\r\n\r\n    code\r\n\r\nEdit me.\r\n"],
    ["front matter", "---\ntitle: T\nlist:\n  - a\n---\n\n1. x\n1. y\n\nEdit me.\n"],
  ])("%s", async (_name, value) => {
    const r = await afterEdit(value, appendTo("Edit me.", " More"));
    expect(r.published).toBe(value.replace("Edit me.", "Edit me. More"));
    expect(r.report).toEqual({ changedBlocks: 1, rewrittenRisks: [] });
    expect(r.undone).toBe(value);
  });
});

describe("an edited paragraph keeps its reference links", () => {
  it.each([
    ["full, collapsed and shortcut references", 'See [the guide][g], [x][] and [y].\n\n[g]: https://example.com/guide\n[x]: https://x.test "X"\n[y]: <https://y.test/a b>\n'],
    ["code in the link text and an image", "Use [`path.posix`][] and ![logo][l].\n\n[`path.posix`]: #pathposix\n[l]: logo.png\n"],
    ["a reference whose text is its address", "Go to [https://x.test][u].\n\n[u]: https://x.test\n"],
    ["labels in another letter case", "See [Guide][G].\n\n[g]: https://g.test\n"],
  ])("%s", async (_name, value) => {
    const first = value.slice(0, value.indexOf("\n"));
    const r = await afterEdit(value, (m) => {
      let end = -1;
      m.view.state.doc.forEach((node, pos) => {
        if (end < 0 && node.type.name === "paragraph") end = pos + node.nodeSize - 1;
      });
      m.view.dispatch(m.view.state.tr.setSelection(TextSelection.create(m.view.state.doc, end)));
      m.view.dispatch(m.view.state.tr.insertText(" More"));
    });
    expect(r.published).toBe(value.replace(first, `${first} More`));
    expect(r.undone).toBe(value);
  });
});

describe("a deleted paragraph takes only its own lines", () => {
  it.each([
    ["keeping the definition after it", "Para.\n\nDelete me.\n\n[g]: https://x.test\n\nSee [g].\n", "Para.\n\n[g]: https://x.test\n\nSee [g].\n"],
    ["keeping the definitions before the first block", "[g]: https://x.test\n\nDelete me.\n\nSee [g].\n", "[g]: https://x.test\n\nSee [g].\n"],
    ["between two lists", "* a\n\nDelete me.\n\n* b  \n* c\n", "* a\n\n* b  \n* c\n"],
    ["between two ordered lists", "1. a\n\nDelete me.\n\n1. b\n1. c\n", "1. a\n\n1. b\n1. c\n"],
    ["after a heading written tight", "# H\nDelete me.\n\nNext.\n", "# H\n\nNext.\n"],
  ])("%s", async (_name, value, expected) => {
    const r = await afterEdit(value, remove("Delete me."));
    expect(r.published).toBe(expected);
    expect(r.report).toEqual({ changedBlocks: 0, rewrittenRisks: [] });
    expect(r.undone).toBe(value);
  });
});

describe("the rewrite report", () => {
  it("names the raw HTML of a replaced block, and only then", async () => {
    const value = "<div>\nraw\n</div>\n\nSome <mark>marked</mark> text.\n\nEdit me.\n";
    expect((await afterEdit(value, appendTo("Edit me.", "!"))).report).toEqual({ changedBlocks: 1, rewrittenRisks: [] });
    expect((await afterEdit(value, appendTo("Some marked text.", "!"))).report).toEqual({ changedBlocks: 1, rewrittenRisks: ["raw-html"] });
  });
});
