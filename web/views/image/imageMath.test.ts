import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { sniffImageDpi } from "./sniffDpi";
import { WheelAccumulator, type WheelInput } from "./wheelZoom";
import { deepZoomDraw, displayedSize, usesDeepZoom, type SizingInput } from "./sizing";
import { editedName, overwriteType, saveAsFormat } from "./saveNames";
import { pushStep } from "./editSteps";
import { svgEntitiesTooLarge } from "./svgEntities";
import { recognitionLimit, recognitionMessage, recognitionScale } from "./recognition";

const FIXTURES = path.resolve(__dirname, "../../../tests/fixtures/images");
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(FIXTURES, name)));

describe("sniffImageDpi", () => {
  it.each([
    ["dpi-144.png", 5669 * 0.0254],
    ["dpi-25.png", null],
    ["phys-after-idat.png", null],
    ["jfif-cm-118.jpg", 118 * 2.54],
    ["photo-400x300.png", null],
    ["photo.webp", null],
    ["three-pages.tif", null],
  ])("%s", (name, dpi) => {
    const got = sniffImageDpi(fixture(name));
    if (dpi === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(dpi, 6);
  });

  it("gives up on headers cut inside the resolution fields", () => {
    const png = fixture("dpi-144.png");
    const phys = new TextDecoder("latin1").decode(png).indexOf("pHYs");
    expect(sniffImageDpi(png.slice(0, phys + 10))).toBeNull();
    expect(sniffImageDpi(fixture("jfif-cm-118.jpg").slice(0, 18))).toBeNull();
    expect(sniffImageDpi(new Uint8Array())).toBeNull();
  });
});

describe("wheel accumulator", () => {
  const event = (deltaY: number, timeStamp: number, more: Partial<WheelInput> = {}): WheelInput => ({ deltaX: 0, deltaY, deltaMode: 0, shiftKey: false, timeStamp, ...more });
  const steps = (events: WheelInput[], zoom = 1, maxZoom = 3) => {
    const acc = new WheelAccumulator();
    return events.map((e) => acc.feed(e, zoom, maxZoom, 500)).flatMap((d) => (d.kind === "step" ? [d.delta] : []));
  };

  it.each<[string, WheelInput[], number[], number?, number?]>([
    ["one notch of 100 zooms out one step", [event(100, 0)], [-0.1]],
    ["one notch of -100 zooms in one step", [event(-100, 0)], [0.1]],
    ["three deltas of 15 within 150 ms make one step", [event(15, 0), event(15, 50), event(15, 100)], [-0.1]],
    ["two deltas of 30 200 ms apart make none", [event(30, 0), event(30, 200)], []],
    ["a change of direction starts over", [event(30, 0), event(-30, 10), event(-5, 20)], []],
    ["one line in line mode is 16 units", [event(1, 0, { deltaMode: 1 }), event(1, 10, { deltaMode: 1 }), event(1, 20, { deltaMode: 1 })], [-0.1]],
    ["a page counts as the container's height, capped at 40", [event(1, 0, { deltaMode: 2 })], [-0.1]],
    ["shift+wheel never zooms", [event(100, 0, { shiftKey: true })], []],
    ["a mostly horizontal wheel never zooms", [event(50, 0, { deltaX: 60 })], []],
    ["zero and non-finite deltas are ignored", [event(0, 0), event(Number.NaN, 10)], []],
    ["zoom-in at the maximum does nothing", [event(-100, 0)], [], 3, 3],
    ["zoom-out at 0.3 does nothing", [event(100, 0)], [], 0.3],
    ["a long gesture steps every 40 units", [event(40, 0), event(40, 16), event(40, 32)], [-0.1, -0.1, -0.1]],
  ])("%s", (_name, events, expected, zoom, maxZoom) => {
    expect(steps(events, zoom, maxZoom)).toEqual(expected);
  });

  it("leaves ignored events to the page and absorbs the partial ones", () => {
    const acc = new WheelAccumulator();
    expect(acc.feed(event(100, 0, { shiftKey: true }), 1, 3, 500).kind).toBe("ignore");
    expect(acc.feed(event(10, 0), 1, 3, 500).kind).toBe("absorb");
    expect(acc.feed(event(-100, 0), 3, 3, 500).kind).toBe("limit");
  });
});

describe("fit sizes", () => {
  const base: SizingInput = { natural: { width: 100, height: 100 }, client: { width: 848, height: 648 }, zoom: 1, mode: "fit", ratio: 1 };
  it.each<[string, Partial<SizingInput>, { width: number; height: number }]>([
    ["a view passing no resolution fills the viewport", {}, { width: 600, height: 600 }],
    ["an image without a resolution is not enlarged beyond 72 dpi", { sourceDpi: null }, { width: 100, height: 100 }],
    ["a 144-dpi image on a ratio-1 screen is never shown below one pixel per pixel", { sourceDpi: 144 }, { width: 100, height: 100 }],
    ["a 144-dpi image on a ratio-2 screen gets one device pixel per pixel", { sourceDpi: 144, ratio: 2 }, { width: 50, height: 50 }],
    ["a large image still fits the viewport", { sourceDpi: null, natural: { width: 4000, height: 2000 } }, { width: 800, height: 400 }],
    ["zoom multiplies the fit", { sourceDpi: null, zoom: 2 }, { width: 200, height: 200 }],
    ["physical mode is one image pixel per device pixel", { mode: "physical", ratio: 2, zoom: 1.5 }, { width: 75, height: 75 }],
    ["an unmeasured viewport gives nothing", { client: { width: 40, height: 40 } }, { width: 0, height: 0 }],
    ["an unknown natural size gives nothing", { natural: { width: 0, height: 0 } }, { width: 0, height: 0 }],
  ])("%s", (_name, change, expected) => {
    expect(displayedSize({ ...base, ...change })).toEqual(expected);
  });

  it("switches to deep zoom only past 8,192 device pixels with a resolution given", () => {
    const big: SizingInput = { ...base, natural: { width: 8000, height: 8000 }, mode: "physical", sourceDpi: null };
    expect(usesDeepZoom(big, displayedSize(big))).toBe(false);
    const zoomed = { ...big, zoom: 1.1 };
    expect(usesDeepZoom(zoomed, displayedSize(zoomed))).toBe(true);
    const noDpi = { ...zoomed, sourceDpi: undefined };
    expect(usesDeepZoom(noDpi, displayedSize(noDpi))).toBe(false);
  });
});

describe("deep zoom draws the visible rectangle only", () => {
  const natural = { width: 8000, height: 8000 };
  it("maps the part of the box inside the container to its source pixels", () => {
    // The box is 16,000 CSS pixels wide (scale 2), scrolled so that its point (1000, 500) is at the container's corner.
    const plan = deepZoomDraw({ left: 0, top: 0, width: 800, height: 600 }, { left: -1000, top: -500, width: 16000, height: 16000 }, natural, 2);
    expect(plan).toEqual({
      place: { left: 1000, top: 500, width: 800, height: 600 },
      backing: { width: 1600, height: 1200 },
      source: { left: 500, top: 250, width: 400, height: 300 },
      smooth: false,
    });
  });
  it("smooths when a source pixel covers fewer than two device pixels, and draws nothing off screen", () => {
    expect(deepZoomDraw({ left: 0, top: 0, width: 800, height: 600 }, { left: 100, top: 100, width: 9000, height: 9000 }, natural, 1)?.smooth).toBe(true);
    expect(deepZoomDraw({ left: 0, top: 0, width: 800, height: 600 }, { left: 900, top: 0, width: 9000, height: 9000 }, natural, 1)).toBeNull();
  });
});

describe("save formats and names", () => {
  it.each([
    ["/p/photo.png", "image/png", "png", "photo-edited.png"],
    ["/p/photo.JPG", "image/jpeg", "jpg", "photo-edited.jpg"],
    ["/p/photo.jpeg", "image/jpeg", "jpg", "photo-edited.jpg"],
    ["/p/photo.webp", null, "png", "photo-edited.png"],
    ["/p/photo.bmp", null, "png", "photo-edited.png"],
    ["/p/a.b.png", "image/png", "png", "a.b-edited.png"],
    ["/p/.png", null, "png", ".png-edited.png"],
  ])("%s", (file, overwrite, ext, name) => {
    expect(overwriteType(file)).toBe(overwrite);
    expect(saveAsFormat(file).ext).toBe(ext);
    expect(editedName(file, "edited", saveAsFormat(file).ext)).toBe(name);
  });
});

describe("undo steps", () => {
  const canvas = (mp: number, id: string) => ({ width: mp * 1000, height: 1000, id });
  const ids = (list: { id: string }[]) => list.map((s) => s.id).join(" ");

  it("keeps the newest nine, so ten edits can be undone eight times", () => {
    const base = canvas(1, "b");
    let list = [base];
    for (let i = 1; i <= 10; i++) list = pushStep(list, canvas(1, `e${i}`), base);
    expect(ids(list)).toBe("e2 e3 e4 e5 e6 e7 e8 e9 e10");
  });

  it("drops the oldest edits past 256 megapixels, keeping the baseline and the newest", () => {
    const base = canvas(64, "b");
    let list = [base];
    for (let i = 1; i <= 4; i++) list = pushStep(list, canvas(64, `e${i}`), base);
    expect(ids(list)).toBe("b e2 e3 e4");
    list = pushStep([base], canvas(300, "huge"), base);
    expect(ids(list)).toBe("b huge");
  });
});

describe("text recognition input", () => {
  it.each([
    [5000, 1000, true, 0.5],
    [5000, 1000, false, 1],
    [2500, 2500, true, 1],
    [1000, 9000, false, 6000 / 9000],
    [0, 0, false, 1],
  ])("%s x %s (Windows %s) is scaled by %s", (w, h, windows, factor) => {
    expect(recognitionScale(w, h, recognitionLimit(windows))).toBeCloseTo(factor, 9);
  });

  it.each([
    ["ocr-no-language", "imgOcrNoLanguage"],
    ["ocr-unavailable", "imgOcrUnavailable"],
    ["ocr-failed: Tesseract could not start (0x80004005)", "imgOcrFailed"],
    ["ocr-bad-data", "imgOcrFailed"],
  ])("%s shows %s", (error, key) => {
    expect(recognitionMessage(error)).toBe(key);
  });
});

describe("SVG entity expansion", () => {
  const svg = (subset: string, body: string) => new TextEncoder().encode(`<?xml version="1.0"?>\n<!DOCTYPE svg [${subset}]>\n<svg xmlns="http://www.w3.org/2000/svg">${body}</svg>`);
  const laughs = Array.from({ length: 8 }, (_, i) => `<!ENTITY l${i + 1} "${`&l${i};`.repeat(10)}">`).join("");
  it.each([
    ["a picture without a DTD", new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"><rect width="4" height="4"/></svg>'), false],
    ["Illustrator's namespace entities", svg('<!ENTITY ns_svg "http://www.w3.org/2000/svg"><!ENTITY ns_xlink "http://www.w3.org/1999/xlink">', '<g xmlns:x="&ns_xlink;"/>'), false],
    ["a billion laughs", svg(`<!ENTITY l0 "ha">${laughs}`, "<text>&l8;</text>"), true],
    ["a billion laughs declared but not used", svg(`<!ENTITY l0 "ha">${laughs}`, ""), true],
    ["one modest entity used a great many times", svg(`<!ENTITY p "${"x".repeat(100)}">`, "<text>" + "&p;".repeat(20000) + "</text>"), true],
    ["entities that refer to each other", svg('<!ENTITY a "&b;"><!ENTITY b "&a;">', "<text>&a;</text>"), true],
    ["single-quoted and parameter entities", svg(`<!ENTITY % p0 'ha'>${Array.from({ length: 8 }, (_, i) => `<!ENTITY % p${i + 1} '${`%p${i};`.repeat(10)}'>`).join("")}`, ""), true],
  ])("%s", (_name, bytes, tooLarge) => {
    expect(svgEntitiesTooLarge(bytes)).toBe(tooLarge);
  });
});
