import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installRuntimeFallbacks } from "../../base/polyfills";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import type { PdfPasswordPrompt } from "./pdfjs";
import { startPdfWorkerEarly } from "./earlyWorker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The view's own behaviour around pdf.js: the document never opens here, pdf.js is stood in for at its seams.
const seams = vi.hoisted(() => ({
  urls: [] as string[],
  rangeError: null as ((error: Error) => void) | null,
  open: null as null | ((prompt: PdfPasswordPrompt | undefined, signal: AbortSignal | undefined) => Promise<unknown>),
}));

vi.mock("./pdfRange", () => ({
  createRangedPdfSource: async (url: string, _signal: AbortSignal, onError: (error: Error) => void) => {
    seams.urls.push(url);
    seams.rangeError = onError;
    return { range: {}, rangeChunkSize: 524_288, disableStream: true, disableAutoFetch: true };
  },
}));

vi.mock("./pdfjs", async (original) => {
  const real = await original<typeof import("./pdfjs")>();
  return {
    ...real,
    installPdfWorker: () => {},
    openPdfDocument: (_source: unknown, options: { password?: PdfPasswordPrompt; signal?: AbortSignal }) =>
      seams.open!(options.password, options.signal),
  };
});

const { PdfViewWindows } = await import("./PdfViewWindows");

const mount = mountPoint();
afterEach(() => {
  seams.urls.length = 0;
  seams.rangeError = null;
  seams.open = null;
});

// Opens that never end unless the load is called off.
const hangs = (_prompt: PdfPasswordPrompt | undefined, signal: AbortSignal | undefined) =>
  new Promise<never>((_, reject) => signal?.addEventListener("abort", () => reject(signal.reason)));

async function show(props: { generation?: number } = {}) {
  const onReady = vi.fn();
  const onReadyError = vi.fn();
  await act(async () =>
    mount.root.render(
      <LanguageProvider lang="en">
        <PdfViewWindows path="/d/a b.pdf" onReady={onReady} onReadyError={onReadyError} {...props} />
      </LanguageProvider>,
    ),
  );
  return { onReady, onReadyError };
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

function press(input: HTMLInputElement, key: string) {
  act(() => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("PdfViewWindows", () => {
  it("reads the file through a new URL that carries the generation", async () => {
    seams.open = hangs;
    await show({ generation: 7 });
    expect(seams.urls).toHaveLength(1);
    expect(seams.urls[0]).toMatch(/^vesk-asset:\/\/localhost\/d\/a%20b\.pdf\?_veskGen=7_\d+$/);
    expect(mount.host.querySelector(".pdf-scroller")?.getAttribute("data-reading-copy")).toBe("loading");
  });

  it("asks for the password, says when it was wrong, and passes each one given", async () => {
    const given: (string | null)[] = [];
    seams.open = async (prompt, signal) => {
      given.push(await prompt!(false));
      given.push(await prompt!(true));
      return hangs(prompt, signal);
    };
    await show();
    const input = () => mount.host.querySelector<HTMLInputElement>(".pdf-password input")!;
    expect(mount.host.querySelector(".pdf-password")?.textContent).toContain("Enter the password to view it");
    press(input(), "Enter");
    expect(given).toEqual([]);
    type(input(), "first");
    press(input(), "Enter");
    await settle();
    expect(mount.host.querySelector(".pdf-password")?.textContent).toContain("Wrong password — try again");
    expect(input().value).toBe("");
    type(input(), "second");
    press(input(), "Enter");
    await settle();
    expect(given).toEqual(["first", "second"]);
    expect(mount.host.querySelector(".pdf-password")).toBeNull();
  });

  it("shows that a password is needed when the box is closed, and reports it once", async () => {
    const { PdfPasswordCancelled } = await import("./pdfjs");
    seams.open = async (prompt) => {
      await prompt!(false);
      throw new PdfPasswordCancelled();
    };
    const { onReady, onReadyError } = await show();
    press(mount.host.querySelector<HTMLInputElement>(".pdf-password input")!, "Escape");
    await settle();
    expect(mount.host.querySelector(".pdf-error")?.textContent).toBe("This PDF needs a password to open");
    expect(onReadyError.mock.calls).toEqual([["This PDF needs a password to open"]]);
    expect(onReady).not.toHaveBeenCalled();
  });

  it("shows the first range failure after the failure text and reports only that one", async () => {
    seams.open = hangs;
    const { onReadyError } = await show();
    await act(async () => seams.rangeError!(new Error("PDF range response mismatch")));
    await settle();
    expect(mount.host.querySelector(".pdf-error")?.textContent).toBe("Failed to load PDF: PDF range response mismatch");
    expect(onReadyError.mock.calls).toEqual([["PDF range response mismatch"]]);
  });
});

// A web worker that answers nothing; the test says when its script has run.
class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  terminated = 0;
  constructor() {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(): void {}
  terminate(): void {
    this.terminated++;
  }
  greet(): void {
    this.dispatchEvent(new MessageEvent("message", { data: {} }));
  }
}

describe("the view's pdf.js worker", () => {
  // The page installs these at start; Node 20 lacks some that pdf.js uses.
  beforeEach(() => installRuntimeFallbacks());
  afterEach(() => {
    FakeWorker.made = [];
    vi.unstubAllGlobals();
  });

  it.each([
    ["after its script ran, while the document is still opening", true],
    ["before its script ran", false],
  ])("is ended once when the view closes %s", async (_, greetFirst) => {
    vi.stubGlobal("Worker", FakeWorker);
    seams.open = hangs;
    await show();
    const worker = FakeWorker.made.at(-1)!;
    if (greetFirst) await act(async () => worker.greet());
    await settle();
    act(() => mount.root.render(<div />));
    if (!greetFirst) await act(async () => worker.greet());
    await settle();
    expect(worker.terminated).toBe(1);
  });

  it("of each later view is the one its loader started, so no worker is left running", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    seams.open = hangs;
    for (let view = 0; view < 2; view++) {
      startPdfWorkerEarly();
      await show();
      await act(async () => FakeWorker.made.at(-1)!.greet());
      await settle();
      act(() => mount.root.render(<div />));
      await settle();
    }
    expect(FakeWorker.made.map((w) => w.terminated)).toEqual([1, 1]);
  });
});

// Lays out what jsdom does not: a column 800 px high, pages of 1,000 px one under another.
function withLayout(): () => void {
  const saved = ["offsetTop", "offsetHeight", "clientHeight", "clientWidth"].map(
    (name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)] as const,
  );
  const page = (el: HTMLElement) => (el.classList.contains("pdf-page") ? Number(el.dataset.page) : 0);
  const define = (name: string, get: (el: HTMLElement) => number) =>
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get(this: HTMLElement) { return get(this); } });
  define("offsetTop", (el) => (page(el) ? (page(el) - 1) * 1000 : 0));
  define("offsetHeight", (el) => (page(el) ? 1000 : 0));
  define("clientHeight", (el) => (el.classList.contains("pdf-scroller") ? 800 : 0));
  define("clientWidth", (el) => (el.classList.contains("pdf-scroller") ? 700 : 0));
  const context = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({} as never);
  return () => {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
    }
    context.mockRestore();
  };
}

describe("the view's first page", () => {
  it("is drawn before the other pages are asked for, which are then listed", async () => {
    const restore = withLayout();
    try {
      const asked = new Set<number>();
      let drawFirst = () => {};
      const first = new Promise<void>((resolve) => (drawFirst = resolve));
      const doc = {
        numPages: 30,
        loadingTask: { destroy: async () => {} },
        getPage: async (n: number) => {
          asked.add(n);
          return {
            getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
            render: () => ({ promise: n === 1 ? first : Promise.resolve(), cancel: () => {} }),
            cleanup: () => {},
            getTextContent: async () => ({ items: [] }),
          };
        },
      };
      seams.open = async () => doc;
      await show();
      await settle();
      await settle();
      expect([...asked]).toEqual([1]);
      expect(mount.host.querySelectorAll(".pdf-page")).toHaveLength(1);
      await act(async () => drawFirst());
      for (let i = 0; i < 10 && mount.host.querySelectorAll(".pdf-page").length < 30; i++) await settle();
      expect(mount.host.querySelector('.pdf-page[data-page="1"]')?.getAttribute("data-render-scale")).not.toBeNull();
      expect(mount.host.querySelectorAll(".pdf-page")).toHaveLength(30);
    } finally {
      restore();
    }
  });
});
