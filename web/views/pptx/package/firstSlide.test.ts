import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import JSZip from "jszip";
import { init } from "pptx-preview";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readPackage } from "../../../office/package/read";
import { firstSlideDeck, splitContentTypes } from "./firstSlide";

const T = "application/vnd.openxmlformats-officedocument";
const override = (part: string, type: string, quote = '"') => `<Override PartName=${quote}${part}${quote} ContentType=${quote}${T}.${type}${quote}/>`;
const slide = (n: string) => override(`/ppt/slides/${n}.xml`, "presentationml.slide+xml");
const shared = [override("/ppt/theme/theme1.xml", "theme+xml"), override("/ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml"), override("/ppt/slideLayouts/slideLayout1.xml", "presentationml.slideLayout+xml"), override("/ppt/tableStyles.xml", "presentationml.tableStyles+xml")];
const main = override("/ppt/presentation.xml", "presentationml.presentation.main+xml");
const types = (...o: string[]) => `<?xml version="1.0"?><Types xmlns="x"><Default Extension="xml" ContentType="application/xml"/>${o.join("")}</Types>`;
const parts = (xml: string) => [...xml.matchAll(/PartName=["']([^"']*)/g)].map((m) => m[1]);

describe("content types split at the first slide", () => {
  it.each([
    // The renderer's order: the first number in the name, ties in the order listed.
    ["numbered slides listed out of order", [slide("slide10"), slide("slide2"), slide("slide3")], "/ppt/slides/slide2.xml", ["/ppt/slides/slide10.xml", "/ppt/slides/slide3.xml"]],
    ["a tie keeps the one listed first", [slide("b7"), slide("a7"), slide("c9")], "/ppt/slides/b7.xml", ["/ppt/slides/a7.xml", "/ppt/slides/c9.xml"]],
    ["names without a number count as 1", [slide("slide2"), slide("intro"), slide("slide1")], "/ppt/slides/intro.xml", ["/ppt/slides/slide2.xml", "/ppt/slides/slide1.xml"]],
  ])("%s", (_label, slides, firstPart, restSlides) => {
    const split = splitContentTypes(types(main, ...shared, ...slides))!;
    expect(split.slides).toBe(slides.length);
    // The first half: everything the renderer reads, with the first slide alone.
    expect(parts(split.first)).toEqual(["/ppt/presentation.xml", ...parts(shared.join("")), firstPart]);
    // The rest: no masters, layouts, themes or table styles a second time; what the renderer ignores stays.
    expect(parts(split.rest)).toEqual(["/ppt/presentation.xml", ...restSlides]);
    expect(parts(split.first)).toContain("/ppt/slideLayouts/slideLayout1.xml");
    expect(split.first).toContain('<Default Extension="xml"');
  });

  it("gives the first half the first slide's layout alone and the rest the other layouts, or all to the first when it is unknown", () => {
    const layout = (n: number) => override(`/ppt/slideLayouts/slideLayout${n}.xml`, "presentationml.slideLayout+xml");
    const xml = types(main, shared[0], shared[1], layout(1), layout(2), layout(3), slide("slide1"), slide("slide2"));
    const known = splitContentTypes(xml, (s) => (s === "/ppt/slides/slide1.xml" ? "/ppt/slideLayouts/slideLayout2.xml" : null))!;
    expect(parts(known.first)).toEqual(["/ppt/presentation.xml", "/ppt/theme/theme1.xml", "/ppt/slideMasters/slideMaster1.xml", "/ppt/slideLayouts/slideLayout2.xml", "/ppt/slides/slide1.xml"]);
    expect(parts(known.rest)).toEqual(["/ppt/presentation.xml", "/ppt/slideLayouts/slideLayout1.xml", "/ppt/slideLayouts/slideLayout3.xml", "/ppt/slides/slide2.xml"]);
    for (const unknown of [null, "/ppt/slideLayouts/slideLayout9.xml"]) {
      const all = splitContentTypes(xml, () => unknown)!;
      expect(parts(all.first).filter((p) => p.includes("Layout"))).toHaveLength(3);
      expect(parts(all.rest)).toEqual(["/ppt/presentation.xml", "/ppt/slides/slide2.xml"]);
    }
  });

  it("reads single quotes as the renderer does", () => {
    const split = splitContentTypes(types(main, ...shared, override("/ppt/slides/slide2.xml", "presentationml.slide+xml", "'"), slide("slide1")))!;
    expect(parts(split.first).at(-1)).toBe("/ppt/slides/slide1.xml");
  });

  it.each([
    ["one slide", types(main, ...shared, slide("slide1"))],
    ["no slide", types(main, ...shared)],
    // The renderer's XML reader gives a lone override as an object rather than a list, and then reads nothing.
    ["a rest of a single override", types(...shared, slide("slide1"), slide("slide2"))],
  ])("nothing to split: %s", (_label, xml) => {
    expect(splitContentTypes(xml)).toBeNull();
  });
});

// The renderer itself, reading the first slide and then the rest into the same model, ends with the slides,
// in the order, of reading the whole deck at once.
describe("the renderer reading the first slide, then the others", () => {
  // The renderer reads a master's default text style without looking whether the presentation has one, and
  // LibreOffice writes none: the rejection it leaves unhandled would fail the run, so the copy here has one.
  const deck = (async () => {
    const zip = await JSZip.loadAsync(readFileSync(resolve(__dirname, "../../../../tests/fixtures/office/deck.pptx")));
    const name = "ppt/presentation.xml";
    zip.file(name, (await zip.file(name)!.async("string")).replace("</p:presentation>", "<p:defaultTextStyle/></p:presentation>"));
    return zip.generateAsync({ type: "uint8array" });
  })();
  // The renderer makes an object URL of the deck's video, which jsdom does not have.
  const had = URL.createObjectURL;
  beforeAll(() => void (URL.createObjectURL = () => "blob:video"));
  afterAll(() => void (URL.createObjectURL = had));
  const load = async (bytes: Uint8Array) => {
    const previewer = init(document.createElement("div"), { width: 960, height: 540, mode: "list" });
    return (await previewer.load(bytes.slice().buffer as ArrayBuffer)) as unknown as { slides: { name: string }[]; slideLayouts: unknown[]; slideMaster: unknown[]; themes: unknown[]; _zipContents: JSZip; _loadContentTypes(): Promise<void> };
  };

  it("gives the whole deck's slides", async () => {
    const whole = await load(await deck);
    const first = firstSlideDeck(readPackage(await deck))!;
    expect(first.slides).toBe(30);
    const model = await load(first.bytes);
    expect(model.slides.map((s) => s.name)).toEqual(["ppt/slides/slide1.xml"]);
    // Only the first slide's layout so far, the one it was drawn with.
    expect(model.slideLayouts).toHaveLength(1);
    expect((model.slides[0] as unknown as { slideLayout: unknown }).slideLayout).toBe(model.slideLayouts[0]);
    const zip = await JSZip.loadAsync(first.bytes);
    zip.file("[Content_Types].xml", first.restTypes);
    model._zipContents = zip;
    await model._loadContentTypes();
    expect(model.slides.map((s) => s.name)).toEqual(whole.slides.map((s) => s.name));
    expect(model.slides).toHaveLength(30);
    const layoutNames = (m: typeof model) => m.slides.map((x) => (x as unknown as { slideLayout?: { name: string } }).slideLayout?.name);
    expect(layoutNames(model)).toEqual(layoutNames(whole));
    expect(layoutNames(model).every(Boolean)).toBe(true);
    // Masters, layouts and themes read once.
    expect([model.slideMaster.length, model.slideLayouts.length, model.themes.length]).toEqual([whole.slideMaster.length, whole.slideLayouts.length, whole.themes.length]);
  });
});
