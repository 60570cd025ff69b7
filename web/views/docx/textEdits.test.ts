import { describe, expect, it } from "vitest";
import { applyDocxTextEdits, readParagraphs, type DocxTextEdit } from "./textEdits";

const body = (inner: string) => `<w:document xmlns:w="w"><w:body>${inner}</w:body></w:document>`;
const p = (...runs: string[]) => `<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr>${runs.join("")}</w:p>`;
const r = (text: string, props = "") => `<w:r>${props}<w:t>${text}</w:t></w:r>`;
const edit = (original: string, replacement: string, more: Partial<DocxTextEdit> = {}): DocxTextEdit => ({
  original,
  replacement,
  occurrence: 0,
  before: "",
  after: "",
  ...more,
});
function run(xml: string | Record<string, string>, edits: DocxTextEdit[]) {
  const parts = new Map(Object.entries(typeof xml === "string" ? { "word/document.xml": xml } : xml));
  const result = applyDocxTextEdits(parts, edits);
  return { ...result, xml: parts.get("word/document.xml")!, parts };
}

describe("applyDocxTextEdits places the change and nothing else", () => {
  it.each([
    ["one word in one run", body(p(r("alpha bravo"))), [edit("alpha bravo", "alpha zulu")], body(p(r("alpha zulu")))],
    [
      "text spanning three runs keeps each run's formatting",
      body(p(r("ab", "<w:rPr><w:b/></w:rPr>"), r("cd", "<w:rPr><w:i/></w:rPr>"), r("ef"))),
      [edit("abcdef", "ABCDEFGH")],
      body(p(r("AB", "<w:rPr><w:b/></w:rPr>"), r("CD", "<w:rPr><w:i/></w:rPr>"), r("EFGH"))),
    ],
    [
      "a new leading space adds xml:space",
      body(p(r("word"))),
      [edit("word", " word")],
      body(p(`<w:r><w:t xml:space="preserve"> word</w:t></w:r>`)),
    ],
    [
      "an element that already sets xml:space keeps its attributes",
      body(p(`<w:r><w:t xml:space="preserve">a b</w:t></w:r>`)),
      [edit("a b", "x ")],
      body(p(`<w:r><w:t xml:space="preserve">x </w:t></w:r>`)),
    ],
    ["entities are read and the new text escaped", body(p(r("A &amp; B &#x4E2D;"))), [edit("A & B 中", "<C> & D")], body(p(r("&lt;C&gt; &amp; D")))],
    ["a deleted word", body(p(r("keep drop"))), [edit("keep drop", "keep ")], body(p(`<w:r><w:t xml:space="preserve">keep </w:t></w:r>`))],
  ])("%s", (_name, xml, edits, expected) => {
    const res = run(xml, edits);
    expect(res).toMatchObject({ applied: edits.length, failed: 0 });
    expect(res.xml).toBe(expected);
  });

  it("takes words in headers and footers from their own parts", () => {
    const parts = { "word/document.xml": body(p(r("Body"))), "word/footer1.xml": `<w:ftr xmlns:w="w">${p(r("Footer lima"))}</w:ftr>` };
    const res = run(parts, [edit("Footer lima", "Footer mike")]);
    expect(res.applied).toBe(1);
    expect(res.parts.get("word/footer1.xml")).toContain("<w:t>Footer mike</w:t>");
    expect(res.xml).toBe(parts["word/document.xml"]);
  });
});

describe("applyDocxTextEdits chooses among several candidates", () => {
  const twice = body(p(r("one word here, then word there")));
  it.each([
    ["by the text before", edit("word", "WORD", { occurrence: 0, before: "then " }), "one word here, then WORD there"],
    ["by the text after", edit("word", "WORD", { occurrence: 1, after: " here" }), "one WORD here, then word there"],
  ])("the same word twice in one paragraph, %s", (_name, e, text) => {
    expect(run(twice, [e]).xml).toBe(body(p(r(text))));
  });

  it("settles a tie of two one-run candidates without context by the occurrence index", () => {
    const xml = body(p(r("same")) + p(r("same")));
    expect(run(xml, [edit("same", "next", { occurrence: 1 })]).xml).toBe(body(p(r("same")) + p(r("next"))));
  });

  it("places two edits of the same text from the highest occurrence down", () => {
    const xml = body(p(r("same")) + p(r("same")));
    const res = run(xml, [edit("same", "first", { occurrence: 0 }), edit("same", "second", { occurrence: 1 })]);
    expect(res).toMatchObject({ applied: 2, failed: 0 });
    expect(res.xml).toBe(body(p(r("first")) + p(r("second"))));
  });
});

describe("applyDocxTextEdits writes nothing when any edit fails", () => {
  const xml = body(p(r("alpha")) + p(r("bravo")));
  it.each([
    ["a control character in the replacement", [edit("alpha", "al\u0001pha")]],
    ["an empty original", [edit("", "x")]],
    ["text that is not in the document", [edit("charlie", "x")]],
    ["one good edit beside one that cannot be placed", [edit("alpha", "ALPHA"), edit("nowhere", "x")]],
    ["an occurrence beyond the candidates on a tie", [edit("alpha", "x", { occurrence: 3 }), edit("alpha", "y", { occurrence: 2 })]],
  ])("%s", (_name, edits) => {
    const res = run(xml, edits);
    expect(res.applied).toBe(0);
    expect(res.failed).toBeGreaterThan(0);
    expect(res.xml).toBe(xml);
  });
});

describe("paragraph boundaries", () => {
  const textBox = (inner: string) =>
    `<w:r><w:drawing><wps:txbx xmlns:wps="wps"><w:txbxContent>${inner}</w:txbxContent></wps:txbx></w:drawing></w:r>`;

  it("ends a paragraph at its own closing tag when a text box's paragraphs nest in it", () => {
    const xml = body(p(r("outer start"), textBox(p(r("inner"))), r(" outer end")));
    const paragraphs = readParagraphs(xml);
    expect(paragraphs.map((x) => x.visible)).toEqual(["outer start outer end", "inner"]);
    expect(xml.slice(paragraphs[0].start, paragraphs[0].end).endsWith("outer end</w:t></w:r></w:p>")).toBe(true);
    // Text across the text box in the outer paragraph is one candidate there.
    const res = run(xml, [edit("start outer", "START OUTER")]);
    expect(res.xml).toBe(body(p(r("outer START"), textBox(p(r("inner"))), `<w:r><w:t xml:space="preserve"> OUTER end</w:t></w:r>`)));
  });

  it("does not take w:pPr, w:pStyle or w:tab for paragraphs or text", () => {
    const xml = body(`<w:p><w:pPr><w:pStyle w:val="x"/></w:pPr><w:r><w:tab/><w:t>tab</w:t></w:r></w:p>`);
    expect(readParagraphs(xml).map((x) => x.visible)).toEqual(["tab"]);
  });

  it("changes the mc:Fallback copy of an mc:Choice paragraph the same way", () => {
    const alt = (a: string, b: string) =>
      `<mc:AlternateContent xmlns:mc="mc"><mc:Choice Requires="wps">${textBox(p(r(a)))}</mc:Choice><mc:Fallback>${textBox(p(r(b)))}</mc:Fallback></mc:AlternateContent>`;
    const xml = body(p(r("Box: "), alt("Text box india", "Text box india")));
    const res = run(xml, [edit("Text box india", "Text box juliet")]);
    expect(res).toMatchObject({ applied: 1, failed: 0 });
    expect(res.xml).toBe(body(p(r("Box: "), alt("Text box juliet", "Text box juliet"))));
  });

  it("fails an mc:Choice edit whose mc:Fallback copy holds other text", () => {
    const xml = body(
      `<w:p><mc:AlternateContent xmlns:mc="mc"><mc:Choice>${p(r("new text"))}</mc:Choice><mc:Fallback>${p(r("old text"))}</mc:Fallback></mc:AlternateContent></w:p>`,
    );
    expect(run(xml, [edit("new text", "x")])).toMatchObject({ applied: 0, failed: 1, xml });
  });

  it("never takes the mc:Fallback copy as a candidate", () => {
    const xml = body(`<mc:AlternateContent xmlns:mc="mc"><mc:Choice/><mc:Fallback>${p(r("only here"))}</mc:Fallback></mc:AlternateContent>`);
    expect(run(xml, [edit("only here", "x")])).toMatchObject({ applied: 0, failed: 1 });
  });
});
