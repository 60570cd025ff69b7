import { afterEach, describe, expect, it } from "vitest";
import { TextSelection, type EditorState } from "@milkdown/kit/prose/state";
import { createTestEditor, type TestEditor } from "./testEditor";
import {
  bookmarkToPlainLink,
  displayHost,
  editRichLinkSource,
  insertLink,
  insertRichLinkBlock,
  isWholeParagraph,
  linkAt,
  linkToBookmark,
  relabelLink,
  retargetLink,
  richLinkDialogTarget,
  richLinkKindOf,
  richLinkValue,
  unlink,
  type RichLinkKind,
} from "./richLinks";

describe("richLinkValue", () => {
  const ok = (href: string, label: string, kind: RichLinkKind) => ({ ok: true, value: { href, label, title: `vesk:${kind}` } });
  const no = (reason: string) => ({ ok: false, reason });
  it.each([
    ["bookmark", "example.com/a b", "", ok("https://example.com/a%20b", "example.com", "bookmark")],
    ["bookmark", "  https://WWW.Example.com  ", "", ok("https://www.example.com/", "example.com", "bookmark")],
    ["bookmark", "http://x.test/p", "  My page  ", ok("http://x.test/p", "My page", "bookmark")],
    ["bookmark", "ftp://x.test/f", "", no("unsupported")],
    ["bookmark", "C:\\docs\\a.html", "", no("unsupported")],
    ["bookmark", "https://", "", no("unsupported")],
    ["bookmark", "", "label", no("empty")],
    ["bookmark", "   ", "", no("empty")],
    ["bookmark", "JavaScript:alert(1)", "", no("unsafe")],
    ["bookmark", "https://x.test/\u0000", "", no("unsafe")],
    ["bookmark", "https://x.test/a\tb", "", no("unsafe")],
    ["bookmark", "https://user:pw@x.test/", "", no("unsafe")],
    ["bookmark", "data:text/html,hi", "", no("unsafe")],
    ["audio", "C:\\Music\\My Song.mp3", "", ok("C:\\Music\\My Song.mp3", "My Song.mp3", "audio")],
    ["audio", "javascript:alert(1)", "", no("unsafe")],
    ["audio", " vbscript:msgbox ", "", no("unsafe")],
    ["audio", "data:audio/mp3;base64,AA==", "", no("unsafe")],
    ["audio", "media/clip.ogg", "", ok("media/clip.ogg", "clip.ogg", "audio")],
    ["video", "https://cdn.test/v/Big%20Buck.mp4?x=1", "", ok("https://cdn.test/v/Big%20Buck.mp4?x=1", "Big Buck.mp4", "video")],
    ["video", "https://cdn.test/", "", ok("https://cdn.test/", "Video", "video")],
    ["video", "smb://server/v.mp4", "", no("unsupported")],
    ["file", "file:///home/me/My%20Report.pdf", "", ok("file:///home/me/My%20Report.pdf", "My Report.pdf", "file")],
    ["file", "file:///home/me/bad%E0%A4.pdf", "", ok("file:///home/me/bad%E0%A4.pdf", "bad%E0%A4.pdf", "file")],
    ["file", "asset://localhost/x/y.txt", "", ok("asset://localhost/x/y.txt", "y.txt", "file")],
    ["file", "/", "", ok("/", "File", "file")],
    ["file", "notes/a.pdf", "two\n\nlines", ok("notes/a.pdf", "two lines", "file")],
  ] as [RichLinkKind, string, string, object][])("%s %j label %j", (kind, address, label, expected) => {
    expect(richLinkValue(kind, address, label)).toEqual(expected);
  });
});

describe("displayHost", () => {
  it.each([
    ["https://www.Example.com/a", "example.com"],
    ["http://sub.www.x.test", "sub.www.x.test"],
    ["not a url", "not a url"],
    ["file:///tmp/a", "file:///tmp/a"],
  ])("%s → %s", (address, host) => {
    expect(displayHost(address)).toBe(host);
  });
});

let ed: TestEditor | null = null;
afterEach(async () => {
  await ed?.destroy();
  ed = null;
});

async function editor(markdown: string): Promise<TestEditor> {
  ed = await createTestEditor(markdown);
  return ed;
}

function find(state: EditorState, text: string): { from: number; to: number } {
  let from = -1;
  state.doc.descendants((node, pos) => {
    if (from < 0 && node.isText && node.text!.includes(text)) from = pos + node.text!.indexOf(text);
    return from < 0;
  });
  if (from < 0) throw new Error(`no ${text}`);
  return { from, to: from + text.length };
}

const markdownOf = (e: TestEditor) => e.serialize(e.view.state.doc);

describe("link operations on the document", () => {
  it("linkAt grows over neighbours with the same address and title, and stops at others", async () => {
    const e = await editor("See [a **b** c](https://x.test/) and [delta](https://y.test/) [echo](https://y.test/ \"t\")\n");
    const { state } = e.view;
    const range = linkAt(state, find(state, "b").from);
    expect(range).toMatchObject({ href: "https://x.test/", title: null, label: "a b c" });
    expect(linkAt(state, range!.to)).toMatchObject({ label: "a b c" });
    expect(linkAt(state, find(state, "delta").from)).toMatchObject({ href: "https://y.test/", label: "delta" });
    expect(linkAt(state, find(state, "echo").from)).toMatchObject({ title: "t", label: "echo" });
    expect(linkAt(state, find(state, "See").from + 1)).toBeNull();
  });

  it("insertLink links a selection or inserts the address at the caret; unsafe addresses insert nothing", async () => {
    const e = await editor("Hello world\n\n```\ncode\n```\n");
    const w = find(e.view.state, "world");
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, w.from, w.to)));
    const linked = insertLink(e.view.state, "https://x.test/w")!;
    expect([linked.from, linked.to]).toEqual([w.from, w.to]);
    e.view.dispatch(linked.tr);
    expect(markdownOf(e)).toBe("Hello [world](https://x.test/w)\n\n```\ncode\n```\n");
    const at = find(e.view.state, "Hello").to;
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, at)));
    const inserted = insertLink(e.view.state, "https://y.test")!;
    e.view.dispatch(inserted.tr);
    expect(e.view.state.doc.textBetween(inserted.from, inserted.to)).toBe("https://y.test/");
    expect(markdownOf(e)).toContain("Hello<https://y.test/> [world](https://x.test/w)");
    expect(insertLink(e.view.state, "javascript:alert(1)")).toBeNull();
    expect(insertLink(e.view.state, "https://u:p@x.test/")).toBeNull();
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, find(e.view.state, "code").from)));
    expect(insertLink(e.view.state, "https://x.test/")).toBeNull();
  });

  it("relabel, retarget and unlink act on the offered link only while it is unchanged", async () => {
    const e = await editor("Go to [here](https://x.test/a) now\n");
    const offered = linkAt(e.view.state, find(e.view.state, "here").from + 1)!;
    const range = () => linkAt(e.view.state, find(e.view.state, "The page").from + 1)!;
    expect(relabelLink(e.view.state, offered, "   ")).toBeNull();
    expect(relabelLink(e.view.state, offered, "a\u0007b")).toBeNull();
    e.view.dispatch(relabelLink(e.view.state, offered, "  The page  ")!);
    expect(markdownOf(e)).toBe("Go to [The page](https://x.test/a) now\n");
    // The range offered before the relabel no longer covers the link.
    const stale = { ...offered };
    const now = range();
    expect(retargetLink(e.view.state, now, "javascript:alert(1)")).toBeNull();
    expect(retargetLink(e.view.state, now, "https://a:b@x.test/")).toBeNull();
    expect(retargetLink(e.view.state, { ...now, href: "https://other.test/" }, "https://y.test/")).toBeNull();
    e.view.dispatch(retargetLink(e.view.state, now, " https://y.test/b ")!);
    expect(markdownOf(e)).toBe("Go to [The page](https://y.test/b) now\n");
    expect(unlink(e.view.state, { ...range(), href: "https://x.test/a" })).toBeNull();
    expect(unlink(e.view.state, stale)).toBeNull();
    e.view.dispatch(unlink(e.view.state, range())!);
    expect(markdownOf(e)).toBe("Go to The page now\n");
  });

  it("a link with a title is not a plain link: no operation takes it", async () => {
    const e = await editor('[Site](https://x.test/ "vesk:bookmark")\n');
    const range = linkAt(e.view.state, 2)!;
    expect(range.title).toBe("vesk:bookmark");
    expect(relabelLink(e.view.state, range, "x")).toBeNull();
    expect(unlink(e.view.state, range)).toBeNull();
    expect(linkToBookmark(e.view.state, range, "x")).toBeNull();
  });

  it("only a link that is a whole paragraph becomes a web bookmark", async () => {
    const e = await editor("[https://www.x.test/](https://www.x.test/)\n\nIn [a sentence](https://y.test/) here\n");
    const inSentence = linkAt(e.view.state, find(e.view.state, "sentence").from)!;
    expect(isWholeParagraph(e.view.state, inSentence)).toBe(false);
    expect(linkToBookmark(e.view.state, inSentence, "y.test")).toBeNull();
    const whole = linkAt(e.view.state, 2)!;
    expect(isWholeParagraph(e.view.state, whole)).toBe(true);
    e.view.dispatch(linkToBookmark(e.view.state, whole, displayHost(whole.href))!);
    expect(markdownOf(e)).toBe('[x.test](https://www.x.test/ "vesk:bookmark")\n\nIn [a sentence](https://y.test/) here\n');
    expect(richLinkKindOf(e.view.state.doc.child(0))).toBe("bookmark");
    e.view.dispatch(bookmarkToPlainLink(e.view.state, 0, e.view.state.doc.child(0).nodeSize)!);
    expect(markdownOf(e)).toBe("[x.test](https://www.x.test/)\n\nIn [a sentence](https://y.test/) here\n");
  });

  it("editRichLinkSource keeps the text as label and refuses unsafe, unsupported or changed blocks", async () => {
    const e = await editor('[Clip](media/a.mp4 "vesk:video")\n\nText\n');
    const size = e.view.state.doc.child(0).nodeSize;
    expect(editRichLinkSource(e.view.state, "video", 0, size, "javascript:alert(1)")).toBeNull();
    expect(editRichLinkSource(e.view.state, "video", 0, size, "smb://x/v.mp4")).toBeNull();
    expect(editRichLinkSource(e.view.state, "audio", 0, size, "b.mp3")).toBeNull();
    expect(editRichLinkSource(e.view.state, "video", 0, size + 1, "b.mp4")).toBeNull();
    e.view.dispatch(editRichLinkSource(e.view.state, "video", 0, size, " https://cdn.test/b.mp4 ")!);
    expect(markdownOf(e)).toBe('[Clip](https://cdn.test/b.mp4 "vesk:video")\n\nText\n');
  });

  it.each([
    ["a paragraph of one rich link", '[a](x.mp3 "vesk:audio")', "audio"],
    ["two pieces of the same kind", '[a](x "vesk:file")[b](y "vesk:file")', "file"],
    ["two kinds", '[a](x "vesk:file")[b](y "vesk:audio")', null],
    ["text beside the link", 'see [a](x "vesk:file")', null],
    ["another title", '[a](x "vesk:movie")', null],
    ["a plain link", "[a](https://x.test/)", null],
  ])("richLinkKindOf: %s", async (_name, markdown, kind) => {
    const e = await editor(markdown + "\n");
    expect(richLinkKindOf(e.view.state.doc.child(0))).toBe(kind);
  });
});

describe("the rich-link dialog's block", () => {
  it("at the cursor: the line is emptied; on submit the block goes in with an empty line after it", async () => {
    const e = await editor("Intro\n\n/vid\n\nAfter\n");
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, find(e.view.state, "/vid").to)));
    const target = richLinkDialogTarget(e.view.state);
    if (!target.ok) throw new Error("refused");
    e.view.dispatch(target.tr);
    const value = richLinkValue("video", "https://cdn.test/a.mp4", "");
    if (!value.ok) throw new Error("refused");
    e.view.dispatch(insertRichLinkBlock(e.view.state, target.pos, target.replaceNodeSize, value.value)!);
    expect(markdownOf(e)).toBe('Intro\n\n[a.mp4](https://cdn.test/a.mp4 "vesk:video")\n\n<br />\n\nAfter\n');
    expect(e.view.state.selection.$from.index(0)).toBe(2);
  });

  it("an empty line that follows is reused; a block changed meanwhile or the page title refuses", async () => {
    const e = await editor("# Title\n\nOne\n\nTwo\n");
    // An empty line after "One".
    e.view.dispatch(e.view.state.tr.insert(e.view.state.doc.child(0).nodeSize + e.view.state.doc.child(1).nodeSize, e.view.state.schema.nodes.paragraph.create()));
    const value = richLinkValue("bookmark", "x.test", "");
    if (!value.ok) throw new Error("refused");
    const oneSize = e.view.state.doc.child(1).nodeSize;
    const onePos = e.view.state.doc.child(0).nodeSize;
    expect(insertRichLinkBlock(e.view.state, onePos, oneSize + 2, value.value)).toBeNull();
    expect(insertRichLinkBlock(e.view.state, 0, 0, value.value)).toBeNull();
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, 2)));
    expect(richLinkDialogTarget(e.view.state)).toEqual({ ok: false, reason: "title" });
    const before = e.view.state.doc.childCount;
    e.view.dispatch(insertRichLinkBlock(e.view.state, onePos + oneSize, 0, value.value)!);
    // One block more: the empty line after it is the one that was there.
    expect(e.view.state.doc.childCount).toBe(before + 1);
    expect(e.view.state.doc.child(3).content.size).toBe(0);
    expect(richLinkKindOf(e.view.state.doc.child(2))).toBe("bookmark");
  });

  it("a cursor in a table cell is a textblock only when its parent is one", async () => {
    const e = await editor("| a | b |\n| - | - |\n| c | d |\n");
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, find(e.view.state, "c").from)));
    const target = richLinkDialogTarget(e.view.state);
    expect(target.ok).toBe(true);
  });
});
