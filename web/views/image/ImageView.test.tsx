import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { stepZoom } from "../../document/zoom";
import { ImageView } from "./ImageView";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../base/ipc", () => ({ invokeCommand: invoke, invoke }));

vi.mock("./canvas", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./canvas")>()),
  loadImageElement: vi.fn(async () => ({ naturalWidth: 40, naturalHeight: 20 })),
  canvasFromImage: vi.fn(() => ({ width: 40, height: 20 })),
  scaleCanvas: vi.fn((c: unknown) => c),
  encodeCanvasBase64: vi.fn(async () => "iVBORw0KGgo="),
  encodeCanvasBytes: vi.fn(async () => new Uint8Array([9, 9])),
  looksUndrawn: vi.fn(() => false),
  rotateCanvas: vi.fn((c: { width: number; height: number }) => ({ width: c.height, height: c.width })),
  drawTextOnCanvas: vi.fn((c: { width: number; height: number }) => ({ ...c })),
}));

// The head of a PNG declaring 5,669 pixels per metre (144 dpi) before its pixels.
function pngHead(): Uint8Array {
  const b = new Uint8Array(8 + 25 + 21 + 12);
  b.set([137, 80, 78, 71, 13, 10, 26, 10]);
  const v = new DataView(b.buffer);
  const chunk = (at: number, type: string, length: number) => {
    v.setUint32(at, length);
    for (let i = 0; i < 4; i++) b[at + 4 + i] = type.charCodeAt(i);
  };
  chunk(8, "IHDR", 13);
  chunk(33, "pHYs", 9);
  v.setUint32(41, 5669);
  v.setUint32(45, 5669);
  b[49] = 1;
  chunk(54, "IDAT", 0);
  return b;
}

const fetchMock = vi.fn();

const mount = mountPoint();

beforeEach(() => {
  invoke.mockReset();
  // The debug log writes through the same command a moment after a test, maybe during the next one.
  invoke.mockResolvedValue(null);
  (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn(() => "blob:img");
  (URL as unknown as { revokeObjectURL: unknown }).revokeObjectURL = vi.fn();
  fetchMock.mockReset();
  fetchMock.mockImplementation(async () => new Response(pngHead() as Uint8Array<ArrayBuffer>, { status: 206 }));
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const button = (label: string) => [...mount.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);

async function render(path: string, ready = vi.fn(), failed = vi.fn()) {
  await act(async () => {
    mount.root.render(
      <LanguageProvider lang="en">
        <ImageView path={path} onZoomBy={vi.fn()} onZoomReset={vi.fn()} onReady={ready} onReadyError={failed} />
      </LanguageProvider>,
    );
  });
  return { ready, failed };
}

describe("ImageView", () => {
  it("reports a read failure and keeps its context menu", async () => {
    fetchMock.mockResolvedValueOnce(new Response("No such file or directory (os error 2)", { status: 404 }));
    const { failed } = await render("/pics/gone.png");
    expect(failed).toHaveBeenCalledWith("No such file or directory (os error 2)");
    expect(mount.host.textContent).toContain("Couldn't open this image");
    expect(mount.host.textContent).toContain("gone.png");

    invoke.mockResolvedValue(null);
    const face = mount.host.querySelector(".vesk-image-failed")!;
    await act(async () => face.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    const items = [...mount.host.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);
    expect(items).toEqual(["Save a copy…", "Show in Files", "Copy file path"]);
    await act(async () => (mount.host.querySelectorAll('[role="menuitem"]')[1] as HTMLElement).click());
    expect(invoke).toHaveBeenCalledWith("reveal_in_finder", { path: "/pics/gone.png" });
    expect(mount.host.querySelector('[role="menu"]')).toBeNull();
  });

  it("says TIFF is unsupported for a Windows path", async () => {
    fetchMock.mockResolvedValueOnce(new Response("decode", { status: 404 }));
    await render("C:\\pics\\scan.TIF");
    expect(mount.host.textContent).toContain("TIFF isn't supported on Windows");
  });

  it("shows a raster picture straight from the asset scheme, CORS-clean, its resolution from a ranged head", async () => {
    const { failed } = await render("/pics/Photo.PNG");
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("vesk-asset://localhost/pics/Photo.PNG");
    expect(img.getAttribute("crossorigin")).toBe("anonymous");
    expect(fetchMock.mock.calls[0][1].headers).toEqual({ Range: "bytes=0-65535" });
    expect(invoke).not.toHaveBeenCalledWith("read_file_bytes", expect.anything());
    expect(invoke).toHaveBeenCalledWith("stat_files", { paths: ["/pics/Photo.PNG"] });
    expect(mount.host.querySelector('[role="toolbar"]')?.textContent).toContain("Rotate right");
    await act(async () => img.dispatchEvent(new Event("error")));
    expect(failed).toHaveBeenCalledWith("error");
    expect(mount.host.textContent).toContain("Couldn't open this image");
  });

  it.each<[string, string, boolean]>([
    ["an SVG is read whole and shown as a blob of its type", '<svg xmlns="http://www.w3.org/2000/svg"/>', true],
    ["an SVG with an entity expansion is refused before WebKit sees it", '<!DOCTYPE s [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]><svg>&h;</svg>', false],
  ])("%s", async (_name, text, shown) => {
    invoke.mockImplementation(async (name: string) => (name === "read_file_bytes" ? Uint8Array.from(new TextEncoder().encode(text)).buffer : null));
    const blobs: Blob[] = [];
    (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn((b: Blob) => (blobs.push(b), "blob:img"));
    const { failed } = await render("/pics/drawing.svg");
    expect(fetchMock).not.toHaveBeenCalled();
    if (shown) {
      expect(blobs[0].type).toBe("image/svg+xml");
      expect(mount.host.querySelector("img[data-image-mode]")?.getAttribute("src")).toBe("blob:img");
    } else {
      expect(failed).toHaveBeenCalledWith("svg-entity-expansion");
      expect(blobs).toEqual([]);
    }
  });

  it.each<[string, string[], boolean]>([
    ["saves against the file's fingerprint, the file unchanged since it was shown; the next save against the written bytes", ["1:5", "1:5"], true],
    ["refuses to overwrite a file changed between the picture's load and the editor's look at it", ["1:5", "2:6"], false],
  ])("%s", async (_name, stamps, written) => {
    const times = [...stamps];
    invoke.mockImplementation(async (name: string) => {
      if (name === "stat_files") {
        const [size, mtime] = times.shift()!.split(":").map(Number);
        return [{ path: "/pics/photo.jpg", name: "photo.jpg", size, mtime }];
      }
      if (name === "binary_source_fingerprint") return "fnv1a32:0000abcd:3";
      if (name === "safe_write_binary_file") return { outcome: "written", nextFingerprint: "fnv1a32:00001234:2" };
      return null;
    });
    await render("/pics/photo.jpg");
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    Object.defineProperty(img, "complete", { value: true });
    Object.defineProperty(img, "naturalWidth", { value: 40 });
    const rotateAndSave = async () => {
      await act(async () => button("↻ Rotate right")!.click());
      await act(async () => button("Save")!.click());
      await act(async () => button("Overwrite")!.click());
    };
    await rotateAndSave();
    const saves = () => invoke.mock.calls.filter(([name]) => name === "safe_write_binary_file").map(([, args]) => args.expectedFingerprint);
    expect(invoke).not.toHaveBeenCalledWith("read_file_bytes", expect.anything());
    if (written) {
      expect(saves()).toEqual(["fnv1a32:0000abcd:3"]);
      expect(mount.host.textContent).toContain("Saved");
      await rotateAndSave();
      expect(saves()).toEqual(["fnv1a32:0000abcd:3", "fnv1a32:00001234:2"]);
    } else {
      expect(saves()).toEqual([]);
      expect(mount.host.textContent).toContain("This image was changed elsewhere");
    }
  });

  describe("turning a JPEG without decoding it", () => {
    const turned = (n: number) => Uint8Array.from([0xff, 0xd8, n]).buffer;
    // The native side answers the file turned by the asked quarters, or refuses with `refusal`.
    function answer(refusal?: string, stamps = ["1:5", "1:5"]) {
      const times = [...stamps];
      invoke.mockImplementation(async (name: string, args: { quarterTurns?: number }) => {
        if (name === "stat_files") {
          const [size, mtime] = (times.shift() ?? "9:9").split(":").map(Number);
          return [{ path: "/pics/photo.jpg", name: "photo.jpg", size, mtime }];
        }
        if (name === "binary_source_fingerprint") return "fnv1a32:0000abcd:3";
        if (name === "turn_jpeg_losslessly") {
          if (refusal) throw refusal;
          return turned(args.quarterTurns!);
        }
        if (name === "safe_write_binary_file") return { outcome: "written", nextFingerprint: "fnv1a32:00001234:2" };
        return null;
      });
    }
    async function shown() {
      const canvas = await import("./canvas");
      vi.mocked(canvas.canvasFromImage).mockClear();
      vi.mocked(canvas.rotateCanvas).mockClear();
      vi.mocked(canvas.loadImageElement).mockClear();
      await render("/pics/photo.jpg");
      const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
      Object.defineProperty(img, "complete", { value: true });
      Object.defineProperty(img, "naturalWidth", { value: 40 });
      Object.defineProperty(img, "naturalHeight", { value: 20 });
      return canvas;
    }
    const calls = (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
    const click = (label: string) => act(async () => button(label)!.click());

    it("turns the file, saves the turned file against the shown one's fingerprint, and turns the saved file next", async () => {
      answer();
      const blobs: Blob[] = [];
      (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn((b: Blob) => (blobs.push(b), "blob:img"));
      const canvas = await shown();
      await click("↻ Rotate right");
      await click("↻ Rotate right");
      await click("↺ Rotate left");
      await click("↺ Rotate left");
      await click("↺ Rotate left");
      expect(calls("turn_jpeg_losslessly").map((a) => a.quarterTurns)).toEqual([1, 2, 1, 0, 3]);
      expect(calls("turn_jpeg_losslessly").every((a) => a.path === "/pics/photo.jpg" && a.expectedFingerprint === "fnv1a32:0000abcd:3")).toBe(true);
      // Nothing was decoded, drawn or encoded in the page.
      expect(vi.mocked(canvas.canvasFromImage)).not.toHaveBeenCalled();
      expect(vi.mocked(canvas.encodeCanvasBytes)).not.toHaveBeenCalled();
      expect(blobs.at(-1)!.type).toBe("image/jpeg");
      expect(blobs.at(-1)!.size).toBe(3);

      await click("Save");
      await click("Overwrite");
      const [save] = calls("safe_write_binary_file");
      expect(save).toEqual({ path: "/pics/photo.jpg", data: new Uint8Array(turned(3)), expectedFingerprint: "fnv1a32:0000abcd:3" });
      expect(mount.host.textContent).toContain("Saved");
      // The saved file is the one turned next, checked against what was written.
      await click("↻ Rotate right");
      expect(calls("turn_jpeg_losslessly").at(-1)).toEqual({ path: "/pics/photo.jpg", quarterTurns: 1, expectedFingerprint: "fnv1a32:00001234:2" });
    });

    it("undoes turns back to the file, and draws a text on the turned file's pixels", async () => {
      answer();
      const canvas = await shown();
      await click("↻ Rotate right");
      await click("Undo");
      expect(mount.host.textContent).not.toContain("Unsaved changes");
      await click("↻ Rotate right");
      vi.mocked(canvas.loadImageElement).mockClear();
      await click("Add text");
      const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
      img.getBoundingClientRect = () => ({ left: 0, top: 0, right: 40, bottom: 20, width: 40, height: 20 }) as DOMRect;
      await act(async () => img.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 10, clientY: 10 })));
      const input = mount.host.querySelector("[data-image-edit-ui=text-input]") as HTMLInputElement;
      expect(input).not.toBeNull();
      await act(async () => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        set.call(input, "hi");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      // The turned file, not the shown original, is what the text goes onto.
      expect(vi.mocked(canvas.loadImageElement).mock.calls.map(([url]) => url)).toEqual(["blob:img"]);
      expect(vi.mocked(canvas.drawTextOnCanvas).mock.calls[0]?.[1]).toBe("hi");
    });

    it.each<[string, string | undefined, string[], boolean]>([
      ["a file the native side refuses (EXIF-turned, ragged edges) is turned on a canvas, and stays so", "jpeg-turn-oriented", ["1:5", "1:5"], true],
      ["a file changed since it was shown is not turned from the disk", undefined, ["1:5", "2:6"], false],
    ])("%s", async (_name, refusal, stamps, asked) => {
      answer(refusal, stamps);
      const canvas = await shown();
      await click("↻ Rotate right");
      await click("↻ Rotate right");
      expect(calls("turn_jpeg_losslessly").length).toBe(asked ? 1 : 0);
      expect(vi.mocked(canvas.rotateCanvas)).toHaveBeenCalledTimes(2);
      expect(mount.host.textContent).toContain("Unsaved changes");
    });
  });

  it.each<[string, boolean]>([
    ["takes the shown, decoded picture for the first edit", true],
    ["decodes the file afresh while the shown picture is not decoded", false],
  ])("%s", async (_name, decoded) => {
    invoke.mockResolvedValue(new Uint8Array([1, 2]).buffer);
    const canvas = await import("./canvas");
    vi.mocked(canvas.loadImageElement).mockClear();
    vi.mocked(canvas.canvasFromImage).mockClear();
    await render("/pics/photo.png");
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    Object.defineProperty(img, "complete", { value: true });
    Object.defineProperty(img, "naturalWidth", { value: decoded ? 40 : 0 });
    const rotate = [...mount.host.querySelectorAll("button")].find((b) => b.textContent?.includes("Rotate right"))!;
    await act(async () => rotate.click());
    expect(vi.mocked(canvas.loadImageElement).mock.calls.length).toBe(decoded ? 0 : 1);
    expect(vi.mocked(canvas.canvasFromImage).mock.calls[0]?.[0] === img).toBe(decoded);
  });

  it("draws the picture again once its decode has finished when the first drawing came out clear", async () => {
    const canvas = await import("./canvas");
    vi.mocked(canvas.canvasFromImage).mockClear();
    vi.mocked(canvas.looksUndrawn).mockReturnValueOnce(true);
    await render("/pics/photo.png");
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    Object.defineProperty(img, "complete", { value: true });
    Object.defineProperty(img, "naturalWidth", { value: 40 });
    let decoded = false;
    img.decode = async () => void (decoded = true);
    const drawnAfterDecode: boolean[] = [];
    vi.mocked(canvas.canvasFromImage).mockImplementation(() => (drawnAfterDecode.push(decoded), { width: 40, height: 20 }) as HTMLCanvasElement);
    await act(async () => button("↻ Rotate right")!.click());
    expect(drawnAfterDecode).toEqual([false, true]);
    expect(vi.mocked(canvas.rotateCanvas)).toHaveBeenCalled();
  });

  it("offers no editing for kinds it cannot write", async () => {
    invoke.mockResolvedValueOnce(new Uint8Array([1]).buffer);
    await render("/pics/anim.gif");
    const bar = mount.host.querySelector('[role="toolbar"]')!;
    expect(bar.textContent).not.toContain("Rotate");
  });

  it.each<[string, unknown, string]>([
    ["copies the recognised lines", ["Hello world", "中文OCR结果"], "Hello world\n中文OCR结果"],
    ["says so when nothing is found", [], "No text found in this image"],
    ["maps a missing language to the package hint", "ocr-no-language", "Tesseract language packages"],
    ["maps other failures to one message", "ocr-failed: x", "Recognition failed. Try a clearer image."],
  ])("recognition %s", async (_name, answer, shown) => {
    invoke.mockImplementation(async (name: string) => {
      if (name === "read_file_bytes") return new Uint8Array([1]).buffer;
      if (name === "ocr_image") {
        if (typeof answer === "string") throw answer;
        return answer;
      }
      return null;
    });
    await render("/pics/text.png");
    const copy = [...mount.host.querySelectorAll("button")].find((b) => b.textContent === "Copy text in image")!;
    await act(async () => copy.click());
    expect(invoke).toHaveBeenCalledWith("ocr_image", { data: "iVBORw0KGgo=" });
    const dialog = mount.host.querySelector('[role="dialog"]')!;
    const textarea = dialog.querySelector("textarea");
    expect(textarea?.value ?? dialog.textContent).toContain(shown);
    const close = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Close")!;
    await act(async () => close.click());
    expect(mount.host.querySelector('[role="dialog"]')).toBeNull();
  });

  it("follows the live zoom: wheel notches step it, the picture takes every level and the zoom prop is not used", async () => {
    invoke.mockResolvedValue(new Uint8Array([1]).buffer);
    let level = 1;
    const listeners = new Set<() => void>();
    const tell = () => listeners.forEach((l) => l());
    const live = {
      get: () => level,
      subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
      stepBy: vi.fn((d: number) => ((level = stepZoom("image", level, d)), tell())),
    };
    const onZoomBy = vi.fn();
    await act(async () => {
      mount.root.render(
        <LanguageProvider lang="en">
          <ImageView path="/pics/big.png" zoom={3} liveZoom={live} onZoomBy={onZoomBy} onZoomReset={vi.fn()} onReady={vi.fn()} onReadyError={vi.fn()} />
        </LanguageProvider>,
      );
    });
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    const width = () => img.style.width;
    const notch = (deltaY: number) => act(() => void img.parentElement!.dispatchEvent(new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true })));
    expect(width()).toBe("100%");
    for (const [deltaY, shown] of [
      [-100, "110%"],
      [-100, "120%"],
      [100, "110%"],
    ] as const) {
      notch(deltaY);
      expect(width()).toBe(shown);
    }
    expect(live.stepBy.mock.calls).toEqual([[0.1], [0.1], [-0.1]]);
    expect(onZoomBy).not.toHaveBeenCalled();
    // A level set elsewhere (the keyboard, a reset) reaches the picture as well.
    act(() => ((level = 2), tell()));
    expect(width()).toBe("200%");
  });
});
