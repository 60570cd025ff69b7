import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { LanguageProvider } from "../../../document/language";
import { editorViewOf, MarkdownEditor, type MarkdownEditorHandle, type MarkdownEditorProps, type SourceRewriteReport } from "./MarkdownEditor";
import { forgetAllPositions } from "./positionMemory";
import { caretAfter, stubLayoutObservers } from "./testEditor";
import { answerSyntaxRequest, createSyntaxReader, type SyntaxAnswer, type SyntaxRequest } from "./markdownSyntax";
import { makeLargeMarkdown } from "../../../../bench/markdown_typing.doc.mjs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

stubLayoutObservers();

const README = readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8");

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  forgetAllPositions();
});

afterEach(async () => {
  root.unmount();
  host.remove();
  await sleep(20);
});

function sleep(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

interface Mounted {
  view: EditorView;
  changes: string[];
  reports: SourceRewriteReport[];
  handle: React.RefObject<MarkdownEditorHandle | null>;
}

async function mount(props: Partial<MarkdownEditorProps> & { value: string }, lang: "en" | "zh" = "en", readyWithinMs = 2000): Promise<Mounted> {
  const changes: string[] = [];
  const reports: SourceRewriteReport[] = [];
  const handle = createRef<MarkdownEditorHandle>();
  let ready = false;
  root.render(
    <LanguageProvider lang={lang}>
      <MarkdownEditor
        ref={handle}
        onChange={(m) => changes.push(m)}
        onSourceRewrite={(r) => reports.push(r)}
        onReadyError={(e) => {
          throw new Error(`editor failed: ${e}`);
        }}
        onReady={() => {
          ready = true;
        }}
        {...props}
      />
    </LanguageProvider>,
  );
  for (let i = 0; i < readyWithinMs / 10 && !ready; i++) await sleep(10);
  expect(ready).toBe(true);
  const view = editorViewOf(host.querySelector(".milkdown-host") as Element);
  expect(view).not.toBeNull();
  return { view: view as EditorView, changes, reports, handle };
}

// Types into the top-level block that holds the text, at the text's end.
function typeAfter(view: EditorView, needle: string, text: string) {
  caretAfter(view, needle);
  view.dispatch(view.state.tr.insertText(text));
}

const settle = () => sleep(300);

// Waits for what the editor publishes after its debounce; a loaded machine may take far longer than the
// debounce itself, so the ceiling is generous and the test then checks what arrived.
async function until(ready: () => boolean, ceilingMs = 20_000): Promise<void> {
  for (let waited = 0; waited < ceilingMs && !ready(); waited += 10) await sleep(10);
}

function gitDiff(before: string, after: string): string {
  const dir = mkdtempSync(join(tmpdir(), "vesk-md-"));
  writeFileSync(join(dir, "a.md"), before);
  writeFileSync(join(dir, "b.md"), after);
  try {
    execFileSync("git", ["diff", "--no-index", "--unified=0", "a.md", "b.md"], { cwd: dir });
    return "";
  } catch (e) {
    return String((e as { stdout: Buffer }).stdout);
  }
}

describe("MarkdownEditor with a real README", () => {
  it("opening and closing without edits publishes nothing", async () => {
    const m = await mount({ value: README });
    await settle();
    expect(m.changes).toEqual([]);
    expect(m.reports).toEqual([]);
  });

  it("an edit of one paragraph changes only that paragraph's lines, and undo gives back the original bytes", async () => {
    const m = await mount({ value: README });
    typeAfter(m.view, "Fast and easy to extend.", " Really.");
    await until(() => m.changes.length > 0 && m.reports.length > 0);
    await settle();
    expect(m.changes).toHaveLength(1);
    const diff = gitDiff(README, m.changes[0]);
    const changed = diff.split("\n").filter((l) => /^[-+]/.test(l) && !/^(?:---|\+\+\+) /.test(l));
    expect(changed).toEqual(["-> Markdown parser done right. Fast and easy to extend.", "+> Markdown parser done right. Fast and easy to extend. Really."]);
    expect(m.reports[0]).toMatchObject({ changedBlocks: 1, rewrittenRisks: [] });

    while (undo(m.view.state, m.view.dispatch));
    await until(() => m.changes.at(-1) === README);
    expect(m.changes[m.changes.length - 1]).toBe(README);
  });

  it("an edit of the heading that holds an HTML comment reports raw HTML", async () => {
    const m = await mount({ value: README });
    typeAfter(m.view, "markdown-it", "!");
    await until(() => m.reports.length > 0);
    expect(m.reports.at(-1)?.rewrittenRisks).toEqual(["raw-html"]);
  });
});

describe("MarkdownEditor value flow", () => {
  it("shows only the body of a document with front matter and keeps the front matter", async () => {
    const value = "---\ntitle: x\n---\n\n# T\n\nbody\n";
    const m = await mount({ value });
    expect(m.view.state.doc.textContent).not.toContain("title");
    typeAfter(m.view, "body", " more");
    await until(() => m.changes.length > 0);
    expect(m.changes).toEqual(["---\ntitle: x\n---\n\n# T\n\nbody more\n"]);
  });

  it("keeps the front matter of a CRLF file on the first edit", async () => {
    const value = "---\r\ntitle: x\r\n---\r\n\r\n# T\r\n\r\nbody\r\n\r\nlast\r\n";
    const m = await mount({ value });
    typeAfter(m.view, "body", "!");
    await until(() => m.changes.length > 0);
    expect(m.changes).toEqual(["---\r\ntitle: x\r\n---\r\n\r\n# T\r\n\r\nbody!\r\n\r\nlast\r\n"]);
  });

  it("Ctrl+S within the debounce window publishes before the save sees the key", async () => {
    const m = await mount({ value: "# T\n\nabc\n" });
    const seen: string[] = [];
    const save = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === "s") seen.push(m.changes.at(-1) ?? "(nothing)");
    };
    window.addEventListener("keydown", save);
    try {
      typeAfter(m.view, "abc", "d");
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
      expect(seen).toEqual([]);
      await until(() => seen.length > 0);
      expect(seen).toEqual(["# T\n\nabcd\n"]);
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
      expect(seen).toHaveLength(2);
      await settle();
      expect(m.changes).toEqual(["# T\n\nabcd\n"]);
    } finally {
      window.removeEventListener("keydown", save);
    }
  });

  it("replaceAllMarkdown publishes the replacement exactly, front matter once", async () => {
    const m = await mount({ value: "---\na: 1\n---\n\nold\n" });
    const restored = "---\nb: 2\n---\n\n* kept *as is*\n\nnew text\n";
    expect(m.handle.current?.replaceAllMarkdown(restored)).toBe(true);
    expect(m.view.state.doc.textContent).not.toContain("b: 2");
    await until(() => m.changes.length > 0);
    expect(m.changes).toEqual([restored]);
    typeAfter(m.view, "new text", "!");
    await until(() => m.changes.length > 1);
    expect(m.changes.at(-1)).toBe("---\nb: 2\n---\n\n* kept *as is*\n\nnew text!\n");
  });

  it("gives its handle through handleRef and takes it back at unmount", async () => {
    const seen: (MarkdownEditorHandle | null)[] = [];
    const m = await mount({ value: "old\n", handleRef: (h) => seen.push(h) });
    expect(seen).toHaveLength(1);
    expect(seen[0]?.replaceAllMarkdown("new\n")).toBe(true);
    expect(m.view.state.doc.textContent).toBe("new");
    root.unmount();
    root = createRoot(host);
    expect(seen.at(-1)).toBeNull();
  });

  it("replaceAllMarkdown before readiness answers false", () => {
    const handle = createRef<MarkdownEditorHandle>();
    root.render(
      <LanguageProvider lang="en">
        <MarkdownEditor ref={handle} value="x" onChange={() => {}} />
      </LanguageProvider>,
    );
    return sleep(0).then(() => expect(handle.current?.replaceAllMarkdown("y")).toBe(false));
  });
});

describe("MarkdownEditor positions", () => {
  it("restores the caret on reopening and clamps it to a shorter document", async () => {
    let m = await mount({ value: "# T\n\nfirst paragraph\n\nsecond paragraph\n", positionKey: "/d/a.md" });
    const end = m.view.state.doc.content.size - 3;
    m.view.dispatch(m.view.state.tr.setSelection(TextSelection.create(m.view.state.doc, end)));
    root.unmount();
    root = createRoot(host);
    m = await mount({ value: "# T\n\nfirst paragraph\n\nsecond paragraph\n", positionKey: "/d/a.md" });
    expect(m.view.state.selection.head).toBe(end);
    root.unmount();
    root = createRoot(host);
    m = await mount({ value: "# T\n", positionKey: "/d/a.md" });
    expect(m.view.state.selection.head).toBeLessThanOrEqual(m.view.state.doc.content.size);
  });
});

describe("MarkdownEditor new documents", () => {
  it("starts a blank new document from the template with the new-document classes", async () => {
    const m = await mount({ value: "", newDocument: true, positionKey: "untitled" });
    const first = m.view.state.doc.firstChild;
    expect(first?.type.name).toBe("heading");
    expect(first?.attrs.level).toBe(1);
    const milkdownHost = host.querySelector(".milkdown-host") as HTMLElement;
    expect([...milkdownHost.classList]).toEqual(expect.arrayContaining(["is-new-document", "is-pristine", "is-title-empty", "is-body-empty"]));
    expect(host.querySelector("[data-vesk-page-title-empty='true']")).not.toBeNull();

    m.view.dispatch(m.view.state.tr.insertText("Plans", 1));
    await until(() => m.changes.length > 0);
    expect(m.changes.at(-1)).toBe("# Plans\n");
    expect(milkdownHost.classList.contains("is-pristine")).toBe(false);
    expect(milkdownHost.classList.contains("is-title-empty")).toBe(false);
    expect(milkdownHost.classList.contains("is-body-empty")).toBe(true);
  });

  it("an existing document carries none of the new-document classes", async () => {
    await mount({ value: "" });
    const milkdownHost = host.querySelector(".milkdown-host") as HTMLElement;
    expect(milkdownHost.className).not.toMatch(/is-new-document|is-pristine/);
    expect(host.querySelector(".vesk-page-title-placeholder")?.textContent).toBe("Untitled");
  });
});

// The loading of a long document at a seventh of its size: several pieces still, but a test that stays short
// on a busy machine (the test runner gives up on a worker that holds its thread for long).
const LONG = { length: 48_000, minLength: 40_000, pieceLength: 5_000 };
vi.mock("./progressiveLoad", async (importOriginal) => {
  const real = await importOriginal<typeof import("./progressiveLoad")>();
  return { ...real, splitForProgressiveLoad: (text: string) => real.splitForProgressiveLoad(text, LONG.minLength, LONG.pieceLength) };
});

// Stand-ins for the workers that read a long document's pieces (jsdom has none): one answering from the
// same reader a little later, and one whose script never starts.
const readInThread = createSyntaxReader();

class InThreadWorker {
  onmessage: ((e: MessageEvent<SyntaxAnswer>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  private closed = false;
  postMessage(request: SyntaxRequest) {
    setTimeout(() => {
      if (!this.closed) this.onmessage?.({ data: answerSyntaxRequest(readInThread, request) } as MessageEvent<SyntaxAnswer>);
    }, 5);
  }
  terminate() {
    this.closed = true;
  }
}

class BrokenWorker extends InThreadWorker {
  postMessage() {
    setTimeout(() => this.onerror?.(new ErrorEvent("error")), 5);
  }
}

// The document each way of reading loaded, to be compared once all have run.
const loadedDocs = new Map<string, unknown>();

describe.each([
  ["read on the page", undefined],
  ["read by workers", InThreadWorker],
  ["read on the page after its workers fail", BrokenWorker],
])("MarkdownEditor with a long document %s", (how, workerClass) => {
  beforeEach(() => {
    if (workerClass) vi.stubGlobal("Worker", workerClass);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const ctrlS = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
  const pressKey = (target: Element, key: string) =>
    target.dispatchEvent(new KeyboardEvent("keypress", { key, charCode: key.codePointAt(0), bubbles: true, cancelable: true }));

  // After an edit's publishing wait, nothing is published while the load goes on. A fast machine may finish
  // the load within that wait; the edit is then published with the whole document, never with a part of it.
  function publishedWhileLoading(editable: HTMLElement, published: string[], whole: string) {
    const stillLoading = !editable.textContent?.includes("End of the large document.");
    expect(published).toEqual(stillLoading || published.length === 0 ? [] : [whole]);
  }

  async function loading(value: string, published: string[]) {
    const pending = mount({ value, onChange: (m) => published.push(m) }, "en", 60_000);
    for (let i = 0; i < 500 && !host.querySelector(".ProseMirror h1"); i++) await sleep(10);
    const editable = host.querySelector(".ProseMirror") as HTMLElement;
    expect(editable.getAttribute("contenteditable")).toBe("true");
    expect(editable.textContent).not.toContain("End of the large document.");
    return { pending, editable };
  }

  it("loads it in pieces, then edits it like any other", async () => {
    const value = makeLargeMarkdown(LONG.length);
    const published: string[] = [];
    const { pending } = await loading(value, published);
    const m = await pending;
    expect(m.view.state.doc.lastChild?.textContent).toBe("End of the large document.");
    loadedDocs.set(how, m.view.state.doc.toJSON());
    await settle();
    expect(published).toEqual([]);

    typeAfter(m.view, "Paragraph 40 with", " edited");
    for (let i = 0; i < 3000 && published.length === 0; i++) await sleep(10);
    expect(published).toEqual([value.replace("Paragraph 40 with", "Paragraph 40 with edited")]);
  }, 120_000);

  it("takes edits while loading, and the save key finishes the loading and publishes the whole document first", async () => {
    const value = makeLargeMarkdown(LONG.length);
    const published: string[] = [];
    const seenBySave: string[] = [];
    const save = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === "s") seenBySave.push(published.at(-1) ?? "(nothing)");
    };
    const { pending, editable } = await loading(value, published);
    const whole = value.replace("# Large document", "# XLarge document");
    pressKey(editable.querySelector("h1") as Element, "X");
    await settle();
    publishedWhileLoading(editable, published, whole);
    window.addEventListener("keydown", save);
    try {
      ctrlS();
      expect(published).toEqual([whole]);
      await until(() => seenBySave.length > 0);
      expect(seenBySave).toEqual([whole]);
    } finally {
      window.removeEventListener("keydown", save);
    }
    const m = await pending;
    expect(m.view.state.doc.lastChild?.textContent).toBe("End of the large document.");
  }, 120_000);

  it("publishes edits made while loading when it is closed before the loading ends", async () => {
    const value = makeLargeMarkdown(LONG.length);
    const published: string[] = [];
    const { editable } = await loading(value, published);
    const whole = value.replace("# Large document", "# XLarge document");
    pressKey(editable.querySelector("h1") as Element, "X");
    await settle();
    publishedWhileLoading(editable, published, whole);
    root.unmount();
    expect(published).toEqual([whole]);
    root = createRoot(host);
  }, 120_000);
});

it("loads the same document whichever way its pieces are read", () => {
  const [first, ...others] = [...loadedDocs.values()];
  expect(loadedDocs.size).toBe(3);
  for (const doc of others) expect(doc).toEqual(first);
});
