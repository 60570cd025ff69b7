import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { DeckEdits, decodeXmlText, placeTextEdits } from "./edits";
import { localSpan, readCentralDirectory } from "../../office/package/zipDirectory";

const slide = (...runs: string[]) => `<p:sld xmlns:a="a" xmlns:p="p"><p:txBody><a:p>${runs.map((r) => `<a:r><a:rPr lang="en"/><a:t>${r}</a:t></a:r>`).join("")}</a:p></p:txBody></p:sld>`;
const parts = (...slides: string[]) => new Map(slides.map((x, i) => [`ppt/slides/slide${i + 1}.xml`, x]));
const names = ["ppt/slides/slide1.xml", "ppt/slides/slide2.xml"];

describe("placeTextEdits", () => {
  it.each([
    ["changes only the slide the node belongs to", parts(slide("Hello"), slide("Hello")), [{ orig: "Hello", now: "Bye", slideIdx: 1 }], { "ppt/slides/slide2.xml": slide("Bye") }, 1, 0],
    ["unmapped: the first slide part holding the run", parts(slide("x"), slide("Hello"), slide("Hello")), [{ orig: "Hello", now: "Bye", slideIdx: -1 }], { "ppt/slides/slide2.xml": slide("Bye") }, 1, 0],
    ["finds &amp; and &apos; and escapes the new text", parts(slide("Tom &amp; Jerry&apos;s")), [{ orig: "Tom & Jerry's", now: "A<B> & it's \"q\"", slideIdx: 0 }], { "ppt/slides/slide1.xml": slide("A&lt;B&gt; &amp; it's \"q\"") }, 1, 0],
    ["finds a literal apostrophe another writer left", parts(slide("it's")), [{ orig: "it's", now: "it is", slideIdx: 0 }], { "ppt/slides/slide1.xml": slide("it is") }, 1, 0],
    ["finds text in CDATA", parts(slide("<![CDATA[a<b]]>")), [{ orig: "a<b", now: "ab", slideIdx: 0 }], { "ppt/slides/slide1.xml": slide("ab") }, 1, 0],
    ["two equal runs edited in turn", parts(slide("same", "same")), [{ orig: "same", now: "one", slideIdx: 0 }, { orig: "same", now: "two", slideIdx: 0 }], { "ppt/slides/slide1.xml": slide("one", "two") }, 2, 0],
    ["a new text equal to a later original is not edited twice", parts(slide("a", "b")), [{ orig: "a", now: "b", slideIdx: 0 }, { orig: "b", now: "c", slideIdx: 0 }], { "ppt/slides/slide1.xml": slide("b", "c") }, 2, 0],
    ["part of a run is not a match", parts(slide("Hello world")), [{ orig: "Hello", now: "Bye", slideIdx: 0 }], {}, 0, 1],
    ["a bullet label is in no run", parts(slide("x")), [{ orig: "3.", now: "4.", slideIdx: 0 }], {}, 0, 1],
    ["slide index whose part is missing", parts(slide("x")), [{ orig: "x", now: "y", slideIdx: 1 }], {}, 0, 1],
  ])("%s", (_n, p, changes, expected, applied, failed) => {
    const r = placeTextEdits(p, names, changes);
    expect(Object.fromEntries(r.changed)).toEqual(expected);
    expect([r.applied, r.failed]).toEqual([applied, failed]);
  });

  it("decodes entities", () => {
    expect(decodeXmlText("&lt;&#65;&#x42;&quot;&bogus;")).toBe('<AB"&bogus;');
  });
});

async function deck(): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file("[Content_Types].xml", "<Types/>");
  zip.file("ppt/presentation.xml", "<p:presentation/>");
  zip.file("ppt/slides/slide1.xml", slide("Alpha", "it's"));
  zip.file("ppt/slides/slide2.xml", slide("Alpha", "Beta"));
  zip.file("ppt/media/image1.png", new Uint8Array(300).fill(7));
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

function render(texts: string[][]): HTMLElement {
  const host = document.createElement("div");
  const wrapper = document.createElement("div");
  host.appendChild(wrapper);
  texts.forEach((runs, i) => {
    const s = document.createElement("div");
    s.className = `pptx-preview-slide-wrapper pptx-preview-slide-wrapper-${i}`;
    for (const r of runs) s.appendChild(document.createElement("span")).textContent = r;
    wrapper.appendChild(s);
  });
  const ignored = wrapper.appendChild(document.createElement("div"));
  ignored.setAttribute("data-reading-copy-ignore", "");
  ignored.textContent = "▶ Play video";
  document.body.appendChild(host);
  return host;
}

const spans = (host: HTMLElement) => Array.from(host.querySelectorAll("span"));

// Each entry's raw compressed bytes, by name.
function rawEntries(bytes: Uint8Array): Record<string, string> {
  const { entries, directoryOffset } = readCentralDirectory(bytes, { maxEntries: 10000, tooManyEntries: "too many" });
  return Object.fromEntries(
    entries.map((e) => {
      const span = localSpan(bytes, e, directoryOffset);
      return [e.name, Array.from(bytes.subarray(span.dataStart, span.dataEnd)).join(",")];
    }),
  );
}

describe("DeckEdits", () => {
  async function setup() {
    const edits = new DeckEdits();
    const bytes = await deck();
    edits.reset(bytes);
    edits.slideParts = names;
    const host = render([["Alpha", "it's"], ["Alpha", "Beta"]]);
    expect(edits.record(host)).toEqual({ count: 4, mapped: true });
    return { edits, bytes, host };
  }

  it("writes only slide 2's part and keeps every other entry's raw bytes", async () => {
    const { edits, bytes, host } = await setup();
    spans(host)[2].firstChild!.nodeValue = "Gamma";
    const commit = (await edits.commit())!;
    expect([commit.applied, commit.failed]).toEqual([1, 0]);
    expect(commit.baseBytes).toEqual(bytes);
    const zip = await JSZip.loadAsync(commit.bytes);
    expect(await zip.file("ppt/slides/slide1.xml")!.async("string")).toBe(slide("Alpha", "it's"));
    expect(await zip.file("ppt/slides/slide2.xml")!.async("string")).toBe(slide("Gamma", "Beta"));
    const [before, after] = [rawEntries(bytes), rawEntries(commit.bytes)];
    expect(Object.keys(after)).toEqual(Object.keys(before));
    for (const n of Object.keys(before)) expect(after[n] === before[n], n).toBe(n !== "ppt/slides/slide2.xml");
    // rebaselined: nothing further to write
    expect(await edits.commit()).toBeNull();
    expect(edits.bytes).toBe(commit.bytes);
  });

  it("answers the base bytes with applied 0 when one change cannot be placed, and keeps the snapshot", async () => {
    const { edits, bytes, host } = await setup();
    spans(host)[0].firstChild!.nodeValue = "Alpha!";
    spans(host)[3].appendChild(document.createElement("b")).textContent = "typed in a new node";
    const commit = (await edits.commit())!;
    expect(commit).toMatchObject({ applied: 0, failed: 1 });
    expect(commit.bytes).toBe(bytes);
    host.querySelector("b")!.remove();
    const second = (await edits.commit())!;
    expect([second.applied, second.failed]).toEqual([1, 0]);
  });

  it("counts a recorded run that left the document as failed", async () => {
    const { edits, host } = await setup();
    spans(host)[1].remove();
    expect(await edits.commit()).toMatchObject({ applied: 0, failed: 1 });
  });

  it("keeps a non-rebaselining commit pending until its own bytes are accepted", async () => {
    const { edits, bytes, host } = await setup();
    spans(host)[1].firstChild!.nodeValue = "it is";
    const commit = (await edits.commit(false))!;
    expect(edits.bytes).toBe(bytes);
    expect(edits.acceptSavedBytes(commit.bytes.slice())).toBe(false);
    expect(edits.acceptSavedBytes(commit.bytes)).toBe(true);
    expect(edits.bytes).toBe(commit.bytes);
    expect(edits.acceptSavedBytes(commit.bytes)).toBe(false);
    expect(await edits.commit()).toBeNull();
  });

  it("maps nothing when slides and parts disagree", async () => {
    const edits = new DeckEdits();
    edits.reset(await deck());
    edits.slideParts = ["ppt/slides/slide1.xml"];
    const host = render([["Alpha"], ["Alpha"]]);
    expect(edits.record(host)).toEqual({ count: 2, mapped: false });
    spans(host)[1].firstChild!.nodeValue = "Omega";
    const zip = await JSZip.loadAsync((await edits.commit())!.bytes);
    expect(await zip.file("ppt/slides/slide1.xml")!.async("string")).toBe(slide("Omega", "it's"));
  });
});
