import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { failureHint, WindowsImageView } from "./WindowsImageView";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../base/ipc", () => ({ invokeCommand: invoke, invoke }));

const mount = mountPoint();

function envelope(pages: number): ArrayBuffer {
  const out = new Uint8Array(8 + 9);
  out.set([86, 83, 75, 80]);
  new DataView(out.buffer).setUint32(4, pages, true);
  out.set([137, 80, 78, 71, 13, 10, 26, 10, 0], 8);
  return out.buffer;
}

beforeEach(() => {
  invoke.mockReset();
  (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn(() => "blob:page");
  (URL as unknown as { revokeObjectURL: unknown }).revokeObjectURL = vi.fn();
});

async function render(path: string, more: { onZoomReset?: () => void; onReadyError?: (m: string) => void } = {}) {
  await act(async () => {
    mount.root.render(
      <LanguageProvider lang="en">
        <WindowsImageView path={path} onZoomBy={vi.fn()} onZoomReset={more.onZoomReset ?? vi.fn()} onReady={vi.fn()} onReadyError={more.onReadyError ?? vi.fn()} />
      </LanguageProvider>,
    );
  });
}

const previewCalls = () => invoke.mock.calls.filter(([name]) => name === "read_windows_image_preview").map(([, args]) => args as { frameIndex: number; requestId: string });
const button = (label: string) => mount.host.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;

describe("WindowsImageView", () => {
  it("pages through a three-page file, one decode per page, cancelling the page it leaves", async () => {
    invoke.mockImplementation(async (name: string) => (name === "read_windows_image_preview" ? envelope(3) : null));
    const onZoomReset = vi.fn();
    await render("/scans/three.tif", { onZoomReset });
    expect(mount.host.textContent).toContain("Page 1 / 3");
    expect(button("Previous image page").disabled).toBe(true);
    expect(button("Next image page").disabled).toBe(false);

    await act(async () => button("Next image page").click());
    await act(async () => button("Next image page").click());
    expect(mount.host.textContent).toContain("Page 3 / 3");
    expect(button("Next image page").disabled).toBe(true);
    expect(onZoomReset).toHaveBeenCalledTimes(2);

    const calls = previewCalls();
    expect(calls.map((c) => c.frameIndex)).toEqual([0, 1, 2]);
    expect(new Set(calls.map((c) => c.requestId)).size).toBe(3);
    const cancelled = invoke.mock.calls.filter(([name]) => name === "cancel_windows_image_preview").map(([, a]) => (a as { requestId: string }).requestId);
    expect(cancelled).toEqual([calls[0].requestId, calls[1].requestId]);
  });

  it("shows no page buttons for a single page", async () => {
    invoke.mockResolvedValue(envelope(1));
    await render("/p/one.heic");
    expect(button("Next image page")).toBeNull();
    expect(mount.host.querySelector("img")?.getAttribute("src")).toBe("blob:page");
  });

  it("fails with the hint of the error, and a broken envelope counts as a failure", async () => {
    const onReadyError = vi.fn();
    invoke.mockImplementation(async (name: string) => (name === "read_windows_image_preview" ? new Uint8Array(15).buffer : null));
    await render("/p/bad.tif", { onReadyError });
    expect(onReadyError).toHaveBeenCalledWith("decode-failed");
    expect(mount.host.querySelector('[role="alert"]')?.textContent).toContain("Couldn't open this image");
    expect(mount.host.textContent).toContain("The file may be damaged");
  });

  it.each([
    ["image-too-large", "/p/a.tif", "nativeImageTooLarge"],
    ["codec-unavailable", "/p/a.HEIC", "nativeHeicCodecMissing"],
    ["codec-unavailable", "/p/a.heif", "nativeHeicCodecMissing"],
    ["codec-unavailable", "/p/a.tif", "nativeImageFailedHint"],
    ["decode-failed:80004005", "/p/a.heic", "nativeImageFailedHint"],
  ])("%s on %s hints %s", (error, path, hint) => {
    expect(failureHint(error, path)).toBe(hint);
  });

  it("ignores the answer of a request it has left", async () => {
    let answer: (v: ArrayBuffer) => void = () => {};
    invoke.mockImplementation((name: string) => (name === "read_windows_image_preview" ? new Promise((r) => (answer = r)) : Promise.resolve(null)));
    await render("/p/slow.tif");
    await act(async () => mount.root.unmount());
    await act(async () => answer(envelope(2)));
    expect(invoke).toHaveBeenCalledWith("cancel_windows_image_preview", expect.objectContaining({ requestId: previewCalls()[0].requestId }));
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });
});
