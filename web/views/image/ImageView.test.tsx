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
}));

const mount = mountPoint();

beforeEach(() => {
  invoke.mockReset();
  // The debug log writes through the same command a moment after a test, maybe during the next one.
  invoke.mockResolvedValue(null);
  (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn(() => "blob:img");
  (URL as unknown as { revokeObjectURL: unknown }).revokeObjectURL = vi.fn();
});
afterEach(() => vi.restoreAllMocks());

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
    invoke.mockRejectedValueOnce("No such file or directory (os error 2)");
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
    invoke.mockRejectedValueOnce("decode");
    await render("C:\\pics\\scan.TIF");
    expect(mount.host.textContent).toContain("TIFF isn't supported on Windows");
  });

  it("shows the bytes with the type of the extension, and a broken image fails the view", async () => {
    invoke.mockResolvedValueOnce(new Uint8Array([1, 2, 3]).buffer);
    const blobs: Blob[] = [];
    (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn((b: Blob) => (blobs.push(b), "blob:img"));
    const { failed } = await render("/pics/Photo.JPEG");
    expect(blobs[0].type).toBe("image/jpeg");
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("blob:img");
    expect(mount.host.querySelector('[role="toolbar"]')?.textContent).toContain("Rotate right");
    await act(async () => img.dispatchEvent(new Event("error")));
    expect(failed).toHaveBeenCalledWith("error");
    expect(mount.host.textContent).toContain("Couldn't open this image");
  });

  it.each<[string, boolean]>([
    ["takes the shown, decoded picture for the first edit", true],
    ["decodes the file afresh while the shown picture is not decoded", false],
  ])("%s", async (_name, decoded) => {
    invoke.mockResolvedValue(new Uint8Array([1, 2]).buffer);
    const canvas = await import("./canvas");
    vi.mocked(canvas.loadImageElement).mockClear();
    vi.mocked(canvas.canvasFromImage).mockClear();
    await render("/pics/photo.jpg");
    const img = mount.host.querySelector("img[data-image-mode]") as HTMLImageElement;
    Object.defineProperty(img, "complete", { value: true });
    Object.defineProperty(img, "naturalWidth", { value: decoded ? 40 : 0 });
    const rotate = [...mount.host.querySelectorAll("button")].find((b) => b.textContent?.includes("Rotate right"))!;
    await act(async () => rotate.click());
    expect(vi.mocked(canvas.loadImageElement).mock.calls.length).toBe(decoded ? 0 : 1);
    expect(vi.mocked(canvas.canvasFromImage).mock.calls[0]?.[0] === img).toBe(decoded);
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
