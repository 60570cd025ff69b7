import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { debugLogLines } from "../../base/debugLog";
import { invokeCommand } from "../../base/ipc";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { AudioView, type AudioMeta } from "./AudioView";

vi.mock("../../base/ipc", () => ({ invokeCommand: vi.fn() }));

const mount = mountPoint();
const invoke = vi.mocked(invokeCommand);
const NO_TAGS: AudioMeta = { title: null, artist: null, album: null, durationSecs: 3, hasCover: false, coverMime: null };

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

function show(path: string, onReady = vi.fn(), onReadyError = vi.fn()) {
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <AudioView path={path} onReady={onReady} onReadyError={onReadyError} />
      </LanguageProvider>,
    ),
  );
  return { onReady, onReadyError };
}

const q = <T extends Element>(sel: string) => mount.host.querySelector<T>(sel);
const audio = () => q<HTMLAudioElement>("audio")!;
const fire = (el: Element, type: string) => act(() => void el.dispatchEvent(new Event(type)));

describe("AudioView", () => {
  let made: Blob[];
  let revoked: string[];
  beforeEach(() => {
    made = [];
    revoked = [];
    vi.stubGlobal("URL", Object.assign(URL, {
      createObjectURL: (b: Blob) => `blob:${made.push(b)}`,
      revokeObjectURL: (u: string) => void revoked.push(u),
    }));
    invoke.mockReset();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("shows the tags and the cover, typed as the tags say, and plays the file's media URL", async () => {
    invoke.mockImplementation(async (name) =>
      name === "read_audio_meta"
        ? { title: "Evening Tide", artist: "Lumen Quartet", album: "Harbour Lights", durationSecs: 3, hasCover: true, coverMime: "image/jpeg" }
        : new Uint8Array([0xff, 0xd8, 0xff, 0xe0]).buffer,
    );
    const { onReady } = show("/m/song.mp3");
    await until(() => q("img") !== null);
    const img = q<HTMLImageElement>("img")!;
    expect([img.alt, img.getAttribute("src"), img.draggable, made[0].type, made[0].size]).toEqual(["Album cover", "blob:1", false, "image/jpeg", 4]);
    expect(q(".vesk-audio-title")?.textContent).toBe("Evening Tide");
    expect(q(".vesk-audio-details")?.textContent).toBe("Lumen Quartet · Harbour Lights");
    expect(audio().getAttribute("src")).toBe("vesk-asset://localhost/m/song.mp3");
    expect(invoke.mock.calls).toEqual([["read_audio_meta", { path: "/m/song.mp3" }], ["read_audio_cover", { path: "/m/song.mp3" }]]);
    fire(audio(), "canplay");
    fire(audio(), "canplay");
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(debugLogLines().at(-1)).toContain("audio OK: song.mp3");
    // A cover that cannot be shown goes; its URL goes with the view.
    fire(img, "error");
    expect(q("img")).toBeNull();
    act(() => mount.root.render(<></>));
    expect(revoked).toContain("blob:1");
  });

  it.each<[string, AudioMeta | Error, string, string | null]>([
    ["no tags", NO_TAGS, "♪ song.mp3", null],
    ["only an album", { ...NO_TAGS, album: "Harbour Lights" }, "♪ song.mp3", "Harbour Lights"],
    ["a title without a cover", { ...NO_TAGS, title: "Evening Tide", artist: "Lumen" }, "♪ Evening Tide", "Lumen"],
    ["a cover announced but empty", { ...NO_TAGS, hasCover: true, coverMime: null }, "♪ song.mp3", null],
    ["the tag reader failing", new Error("boom"), "♪ song.mp3", null],
  ])("with %s shows the title line and details", async (_name, meta, title, details) => {
    invoke.mockImplementation(async (name) => {
      if (meta instanceof Error) throw meta;
      return name === "read_audio_meta" ? meta : new ArrayBuffer(0);
    });
    show("/m/song.mp3");
    await until(() => invoke.mock.calls.length > 0);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(q(".vesk-audio-title")?.textContent).toBe(title);
    expect(q(".vesk-audio-details")?.textContent ?? null).toBe(details);
    expect(q("img")).toBeNull();
    if (meta instanceof Error) expect(debugLogLines().at(-1)).toContain("audio meta skipped: song.mp3 Error: boom");
  });

  it("drops the answers for a path it no longer shows", async () => {
    let answerOld!: (m: AudioMeta) => void;
    invoke.mockImplementation((async (name: string, args: { path: string }) => {
      if (name !== "read_audio_meta") return new ArrayBuffer(0);
      if (args.path === "/m/old.mp3") return new Promise<AudioMeta>((r) => (answerOld = r));
      return { ...NO_TAGS, title: "New" };
    }) as typeof invokeCommand);
    show("/m/old.mp3");
    show("/m/new.mp3");
    await until(() => q(".vesk-audio-title")?.textContent === "♪ New");
    await act(async () => answerOld({ ...NO_TAGS, title: "Old" }));
    expect(q(".vesk-audio-title")?.textContent).toBe("♪ New");
  });

  it("reports a file it cannot play at once, unless it is Ogg", async () => {
    invoke.mockResolvedValue(NO_TAGS);
    const fetched = vi.fn();
    vi.stubGlobal("fetch", fetched);
    const { onReadyError } = show("/m/song.mp3");
    fire(audio(), "error");
    expect(onReadyError).toHaveBeenCalledWith("audio-decode-failed");
    expect(fetched).not.toHaveBeenCalled();
    expect(debugLogLines().at(-1)).toContain("audio FAILED: song.mp3");
  });

  it("decodes nothing of an Ogg file over the limit, and reports it", async () => {
    invoke.mockResolvedValue(NO_TAGS);
    const cancel = vi.fn(async () => undefined);
    const arrayBuffer = vi.fn();
    const fetched = vi.fn(async () => ({ ok: true, status: 200, headers: new Headers({ "Content-Length": String(30 * 1024 * 1024) }), body: { cancel }, arrayBuffer }));
    vi.stubGlobal("fetch", fetched);
    const { onReadyError } = show("/m/big.ogg");
    fire(audio(), "error");
    await until(() => onReadyError.mock.calls.length > 0);
    expect(onReadyError).toHaveBeenCalledWith("audio-decode-failed");
    expect(fetched).toHaveBeenCalledWith("vesk-asset://localhost/m/big.ogg");
    expect([cancel.mock.calls.length, arrayBuffer.mock.calls.length]).toEqual([1, 0]);
    // A second failure of the same element starts no second decoding.
    fire(audio(), "error");
    expect(fetched).toHaveBeenCalledTimes(1);
  });

  it("plays an Ogg file it decoded itself as WAV, with a notice while decoding", async () => {
    invoke.mockResolvedValue(NO_TAGS);
    const { readFileSync } = await import("node:fs");
    const bytes = readFileSync("tests/fixtures/media/tone.ogg");
    let respond!: () => void;
    const gate = new Promise<void>((r) => (respond = r));
    vi.stubGlobal("fetch", vi.fn(async () => {
      await gate;
      return { ok: true, status: 200, headers: new Headers(), arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) };
    }));
    const { onReady, onReadyError } = show("/m/tone.ogg");
    fire(audio(), "error");
    expect(q(".vesk-audio-notice")?.textContent).toBe("This audio format isn't supported natively; decoding…");
    respond();
    await until(() => audio().getAttribute("src") === "blob:1");
    expect([made[0].type, q(".vesk-audio-notice")]).toEqual(["audio/wav", null]);
    fire(audio(), "canplay");
    expect([onReady.mock.calls.length, onReadyError.mock.calls.length]).toEqual([1, 0]);
    // The decoded WAV failing too is the end of it.
    fire(audio(), "error");
    expect(onReadyError).toHaveBeenCalledWith("audio-decode-failed");
  });
});
