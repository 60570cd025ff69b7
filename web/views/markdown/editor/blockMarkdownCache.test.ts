import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BlockMarkdownCache } from "./blockMarkdownCache";
import { finishEditorMarkdown } from "./imageRatios";
import { createTestEditor, type TestEditor } from "./testEditor";

let ed: TestEditor | null = null;
afterEach(async () => {
  await ed?.destroy();
  ed = null;
});

describe("BlockMarkdownCache", () => {
  it.each([
    ["a real README", readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8")],
    ["mixed blocks", "# T\n\npara *x*\n\n- a\n- b\n\n1. one\n2. two\n\n> q\n\n```js\nx\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\nend\n"],
  ])("writes %s as the whole-document writer does", async (_n, markdown) => {
    ed = await createTestEditor(markdown);
    const cache = new BlockMarkdownCache(ed.serialize);
    expect(cache.serialize(ed.view.state.doc)).toBe(ed.serialize(ed.view.state.doc));
  });

  it("ends with a blank line when the last block is an empty paragraph", async () => {
    ed = await createTestEditor("# T\n\ntext\n");
    const { view } = ed;
    view.dispatch(view.state.tr.insert(view.state.doc.content.size, view.state.schema.nodes.paragraph.create()));
    expect(new BlockMarkdownCache(ed.serialize).serialize(view.state.doc)).toBe("# T\n\ntext\n\n");
  });

  it("re-serialises only the edited block", async () => {
    ed = await createTestEditor(Array.from({ length: 50 }, (_, i) => `paragraph ${i}`).join("\n\n"));
    const cache = new BlockMarkdownCache(ed.serialize);
    expect(cache.warm(ed.view.state.doc, 1000)).toBe(0);
    const { view } = ed;
    view.dispatch(view.state.tr.insertText("!", 3));
    const before = { ...cache.stats };
    const text = cache.serialize(view.state.doc);
    expect(text.startsWith("pa!ragraph 0\n\nparagraph 1")).toBe(true);
    expect(cache.stats.misses - before.misses).toBe(1);
    expect(cache.stats.hits - before.hits).toBe(49);
  });

  it("serialises two neighbouring bullet lists whole", async () => {
    ed = await createTestEditor("- a\n\n\n* b\n");
    expect(ed.view.state.doc.childCount).toBeGreaterThanOrEqual(2);
    const cache = new BlockMarkdownCache(ed.serialize);
    expect(cache.serialize(ed.view.state.doc)).toBe(ed.serialize(ed.view.state.doc));
    expect(cache.stats.fallbacks).toBe(1);
  });

  it("warms in slices and reports what is left", async () => {
    ed = await createTestEditor(Array.from({ length: 30 }, (_, i) => `p ${i}`).join("\n\n"));
    const cache = new BlockMarkdownCache(ed.serialize);
    expect(cache.warm(ed.view.state.doc, -1)).toBe(30);
    expect(cache.warm(ed.view.state.doc, 1000)).toBe(0);
    cache.serialize(ed.view.state.doc);
    expect(cache.stats.misses).toBe(0);
  });
});

describe("BlockMarkdownCache.serializeFinished", () => {
  it.each([
    ["images, quotes and callouts", '# T\n\n![1.00](a.png "Cap")\n\n> ![0.50](b.png)\n>\n> text\n\n> \\[!NOTE]\n> note\n\nend\n'],
    ["an image without source in the middle", "a\n\n![1.00]()\n\nb\n"],
    ["an image without source at the end", "a\n\n![1.00]()\n"],
    ["an image without source first", "![1.00]()\n\nb\n"],
    ["only an image without source", "![1.00]()\n"],
    ["a real README", readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8")],
  ])("gives finish(serialize(doc)) for %s", async (_n, markdown) => {
    ed = await createTestEditor(markdown);
    const cache = new BlockMarkdownCache(ed.serialize);
    const whole = finishEditorMarkdown(ed.serialize(ed.view.state.doc));
    expect(cache.serializeFinished(ed.view.state.doc, finishEditorMarkdown)).toBe(whole);
    expect(cache.serializeFinished(ed.view.state.doc, finishEditorMarkdown)).toBe(whole);
  });

  it("keeps a trailing empty paragraph's blank line", async () => {
    ed = await createTestEditor("![1.00](a.png)\n");
    const { view } = ed;
    view.dispatch(view.state.tr.insert(view.state.doc.content.size, view.state.schema.nodes.paragraph.create()));
    const cache = new BlockMarkdownCache(ed.serialize);
    expect(cache.serializeFinished(view.state.doc, finishEditorMarkdown)).toBe(finishEditorMarkdown(cache.serialize(view.state.doc)));
  });
});
