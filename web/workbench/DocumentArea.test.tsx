import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { DocumentArea, type ViewCallbacks } from "./DocumentArea";
import { DocumentShell, type ShellState } from "../document/documentShell";
import { preloadView, registerLazyView, registerView, unregisterAllViews } from "../document/views";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const noop = () => {};
const cb: ViewCallbacks = {
  onReady: noop,
  onReadyError: noop,
  onEditorChange: noop,
  onZoomBy: noop,
  onZoomReset: noop,
  onStartTyping: noop,
  onReactError: noop,
  onZoomChange: noop,
  onHtmlSourceChange: noop,
};

function Probe({ name }: { name: string }) {
  return function View(props: Record<string, unknown>) {
    return <div data-view={name} data-editable={String(props.editable ?? "")} />;
  };
}
const CsvProbe = Probe({ name: "csv" });
const CodeProbe = Probe({ name: "code" });

function base(): ShellState {
  return new DocumentShell().getState();
}

let root: Root | null = null;
const host = document.createElement("div");
function render(state: ShellState) {
  root ??= createRoot(host);
  act(() => root!.render(<DocumentArea state={state} cb={cb} />));
  return host;
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  unregisterAllViews();
});

const csvDoc = (encoding: string) => ({
  path: "/d/t.csv",
  kind: "text" as const,
  content: "a,b",
  encoding,
  revision: { documentId: "file:/d/t.csv", fingerprint: "f", generation: 1, requestId: "open:1" },
});

describe("routing", () => {
  it.each([
    ["UTF-8", false, "csv"],
    ["UTF-8", true, "code"],
    ["GB18030", true, "csv"],
  ])("a %s .csv with editing %s shows the %s view", (encoding, editing, view) => {
    registerView("CsvTableView", CsvProbe);
    registerView("CodeView", CodeProbe);
    const out = render({ ...base(), doc: csvDoc(encoding), editorText: "a,b", editing });
    expect(out.querySelector("[data-view]")?.getAttribute("data-view")).toBe(view);
  });

  it("shows the error text and no view at all while an error is set", () => {
    registerView("CodeView", CodeProbe);
    const out = render({ ...base(), doc: { ...csvDoc("UTF-8"), path: "/d/a.py" }, error: "boom" });
    expect(out.textContent).toBe("boom");
    expect(out.querySelector("[data-view]")).toBeNull();
  });

  it("leaves the area empty for a kind whose view is not there, and greets with no document", () => {
    const out = render({ ...base(), doc: { path: "/d/a.pdf", kind: "pdf", content: "" } });
    expect(out.innerHTML).toBe("");
    render(base());
    expect(host.querySelector("[data-testid=welcome]")).not.toBeNull();
  });

  it("mounts a fresh view for a new generation and keeps it for the same one", () => {
    const seen: Element[] = [];
    registerView("CodeView", CodeProbe);
    const doc = { ...csvDoc("UTF-8"), path: "/d/a.py" };
    render({ ...base(), doc });
    seen.push(host.querySelector("[data-view]")!);
    render({ ...base(), doc: { ...doc } });
    seen.push(host.querySelector("[data-view]")!);
    render({ ...base(), doc: { ...doc, revision: { ...doc.revision, generation: 2 } } });
    seen.push(host.querySelector("[data-view]")!);
    expect(seen[0]).toBe(seen[1]);
    expect(seen[1]).not.toBe(seen[2]);
  });
});

describe("views in chunks of their own", () => {
  const mdDoc = {
    path: "/d/a.md",
    kind: "markdown" as const,
    content: "# a",
    revision: { documentId: "file:/d/a.md", fingerprint: "f", generation: 1, requestId: "open:1" },
  };

  function ReadyProbe({ onReady }: { onReady: () => void }) {
    return (
      <div
        data-view="md"
        ref={() => {
          onReady();
        }}
      />
    );
  }

  // A module whose arrival the test decides.
  function deferredModule() {
    let arrive!: () => void;
    let loads = 0;
    const load = () => {
      loads += 1;
      return new Promise<typeof ReadyProbe>((resolve) => (arrive = () => resolve(ReadyProbe)));
    };
    return { load, arrive: () => arrive(), loads: () => loads };
  }

  it("shows the loading placeholder until the module arrives, then mounts the view, which reports ready", async () => {
    const mod = deferredModule();
    registerLazyView("MarkdownPreview", mod.load);
    let ready = 0;
    root ??= createRoot(host);
    act(() => root!.render(<DocumentArea state={{ ...base(), doc: mdDoc, editorText: "# a" }} cb={{ ...cb, onReady: () => (ready += 1) }} />));
    expect(host.querySelector(".vesk-view-loading")).not.toBeNull();
    expect(ready).toBe(0);
    await act(async () => mod.arrive());
    expect(host.querySelector(".vesk-view-loading")).toBeNull();
    expect(host.querySelector("[data-view=md]")).not.toBeNull();
    expect(ready).toBe(1);
    expect(mod.loads()).toBe(1);
  });

  it("mounts a view preloaded before its document came with no placeholder, loading the module once", async () => {
    const mod = deferredModule();
    registerLazyView("MarkdownPreview", mod.load);
    preloadView("MarkdownPreview");
    preloadView("MarkdownPreview");
    await act(async () => mod.arrive());
    const seen: string[] = [];
    const observer = new MutationObserver(() => seen.push(host.innerHTML));
    observer.observe(host, { childList: true, subtree: true });
    render({ ...base(), doc: mdDoc, editorText: "# a" });
    observer.disconnect();
    expect(host.querySelector("[data-view=md]")).not.toBeNull();
    expect(seen.some((html) => html.includes("vesk-view-loading"))).toBe(false);
    expect(mod.loads()).toBe(1);
  });
});
