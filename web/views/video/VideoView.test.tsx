import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { debugLogLines } from "../../base/debugLog";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { VideoView } from "./VideoView";
import { nextRotation, stageCentred, videoStyle, type Rotation } from "./videoLayout";

describe("how the video sits on its stage", () => {
  it.each<[string, number, Rotation, [number, number], Record<string, unknown>]>([
    ["unturned at zoom 1 fits the stage", 1, 0, [1000, 600], { maxWidth: "100%", maxHeight: "100%" }],
    ["unturned at 150 % takes that share of the width", 1.5, 0, [1000, 600], { width: "150%", height: "auto", margin: "auto" }],
    ["unturned at 33.3 % rounds the share", 0.333, 0, [1000, 600], { width: "33%" }],
    ["a quarter turn swaps the inner box", 1, 90, [1000, 600], { maxWidth: 552, maxHeight: 952, transform: "rotate(90deg) scale(1)" }],
    ["a half turn keeps it", 1, 180, [1000, 600], { maxWidth: 952, maxHeight: 552 }],
    ["three quarters swap it, scaled by the zoom", 2, 270, [1000, 600], { maxWidth: 552, maxHeight: 952, transform: "rotate(270deg) scale(2)" }],
    ["a stage smaller than its padding gives no room", 1, 90, [30, 40], { maxWidth: 0, maxHeight: 0 }],
  ])("%s", (_name, zoom, rotation, [w, h], want) => {
    expect(videoStyle(zoom, rotation, w, h)).toMatchObject(want);
  });

  it("turns a quarter clockwise each time, round to unturned", () => {
    const seen: Rotation[] = [0];
    for (let i = 0; i < 4; i++) seen.push(nextRotation(seen[seen.length - 1]));
    expect(seen).toEqual([0, 90, 180, 270, 0]);
  });

  it.each([
    [1, 0, true],
    [1.5, 0, false],
    [1.5, 90, true],
  ] as const)("at zoom %d turned %d the stage centres: %s", (zoom, rotation, centred) => {
    expect(stageCentred(zoom, rotation)).toBe(centred);
  });
});

const mount = mountPoint();

function show(path: string, zoom = 1, onReady = vi.fn(), onReadyError = vi.fn()) {
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <VideoView path={path} zoom={zoom} onReady={onReady} onReadyError={onReadyError} />
      </LanguageProvider>,
    ),
  );
  return { onReady, onReadyError };
}

const video = () => mount.host.querySelector("video")!;
const stage = () => mount.host.querySelector<HTMLElement>(".vesk-video-stage")!;
const button = () => mount.host.querySelector("button")!;

describe("VideoView", () => {
  afterEach(() => {
    delete (window as { __VESK_START__?: unknown }).__VESK_START__;
  });

  it("plays the file's media URL and answers the open either way", () => {
    (window as { __VESK_START__?: unknown }).__VESK_START__ = { mediaKey: "abc" };
    const { onReady, onReadyError } = show("/v/a clip.mp4");
    expect(video().getAttribute("src")).toBe("vesk-asset://localhost/v/a%20clip.mp4?vesk-media-key=abc");
    expect(video().controls).toBe(true);
    expect(stage().getAttribute("data-reading-copy")).toBe("unsupported");
    act(() => void video().dispatchEvent(new Event("canplay")));
    act(() => void video().dispatchEvent(new Event("canplay")));
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(debugLogLines().at(-1)).toContain("video OK: a clip.mp4");
    act(() => void video().dispatchEvent(new Event("error")));
    expect(onReadyError).toHaveBeenCalledWith("video-decode-failed");
    expect(debugLogLines().at(-1)).toContain("video FAILED: a clip.mp4");
  });

  it("turns by the button, measured against its stage, and starts unturned on a new path", () => {
    show("/v/a.mp4", 1.5);
    Object.defineProperty(stage(), "clientWidth", { configurable: true, value: 1000 });
    Object.defineProperty(stage(), "clientHeight", { configurable: true, value: 600 });
    expect([button().textContent, button().title, stage().classList.contains("vesk-video-centred")]).toEqual(["↻ Rotate view", "Rotate view", false]);
    act(() => button().click());
    expect(video().getAttribute("data-video-rotation")).toBe("90");
    expect([video().style.maxWidth, video().style.maxHeight, video().style.transform]).toEqual(["552px", "952px", "rotate(90deg) scale(1.5)"]);
    expect(stage().classList.contains("vesk-video-centred")).toBe(true);
    for (let i = 0; i < 3; i++) act(() => button().click());
    expect(video().getAttribute("data-video-rotation")).toBe("0");
    expect(video().style.width).toBe("150%");
    act(() => button().click());
    show("/v/b.mp4", 1.5);
    expect(video().getAttribute("data-video-rotation")).toBe("0");
  });
});
