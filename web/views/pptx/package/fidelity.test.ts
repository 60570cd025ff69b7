import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { readPptxPackageFidelity, type FidelityOptions } from "./fidelity";
import { auditPptxFonts, classifyMissingFont, firstFamily, publishFontAudit } from "./fontAudit";

const NS = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';

function presentation(fonts: { family: string; variants: string[] }[]) {
  let n = 0;
  const rels: string[] = [];
  const body = fonts
    .map((f) => {
      const v = f.variants
        .map((variant) => {
          n += 1;
          rels.push(`<Relationship Id="rIdF${n}" Type="http://x/font" Target="fonts/font${n}.fntdata"/>`);
          return `<p:${variant} r:id="rIdF${n}"/>`;
        })
        .join("");
      return `<p:embeddedFont><p:font typeface=" ${f.family} "/>${v}</p:embeddedFont>`;
    })
    .join("");
  return { xml: `<p:presentation ${NS}><p:embeddedFontLst>${body}</p:embeddedFontLst></p:presentation>`, rels: `<Relationships>${rels.join("")}</Relationships>`, count: n };
}

async function deck(fonts: { family: string; variants: string[] }[], extra: Record<string, string> = {}, fontBytes = (i: number) => new Uint8Array([i & 255, 0, 0, 0])) {
  const p = presentation(fonts);
  const zip = new JSZip();
  zip.file("ppt/presentation.xml", p.xml);
  zip.file("ppt/_rels/presentation.xml.rels", p.rels);
  for (let i = 1; i <= p.count; i++) zip.file(`ppt/fonts/font${i}.fntdata`, fontBytes(i));
  for (const [n, d] of Object.entries(extra)) zip.file(n, d);
  return zip.generateAsync({ type: "uint8array" });
}

class FakeFace {
  constructor(readonly family: string, readonly data: Uint8Array, readonly d: FontFaceDescriptors) {}
  async load() {
    return this;
  }
}

function opts(editing: boolean, fsType: (bytes: Uint8Array) => number = () => 0): FidelityOptions & { faces: Set<unknown> } {
  const faces = new Set<unknown>();
  return {
    faces,
    editing,
    FontFace: FakeFace as unknown as typeof FontFace,
    fontSet: { add: (f: unknown) => faces.add(f), delete: (f: unknown) => faces.delete(f) } as unknown as FontFaceSet,
    inspectEot: (b) => ({ permissions: fsType(b), familyName: "F", styleName: "Regular", weight: 400, italic: false }) as never,
    decodeEot: (b) => b,
  };
}

describe("embedded fonts", () => {
  it("loads at most 32 of 40 variants and removes them on dispose, once", async () => {
    const fonts = Array.from({ length: 10 }, (_, i) => ({ family: `Fam${i}`, variants: ["regular", "bold", "italic", "boldItalic"] }));
    const o = opts(false);
    const h = await readPptxPackageFidelity(await deck(fonts), o);
    expect(h.embeddedFonts).toHaveLength(40);
    expect(h.embeddedFonts.filter((f) => f.status === "loaded")).toHaveLength(32);
    expect(h.embeddedFonts.slice(32).every((f) => f.status === "skipped" && f.reason === "font-count-limit")).toBe(true);
    expect(h.embeddedFonts[0]).toMatchObject({ family: "Fam0", variant: "regular", path: "ppt/fonts/font1.fntdata" });
    const face = [...o.faces][3] as FakeFace;
    expect([face.family, face.d]).toEqual(["Fam0", { style: "italic", weight: "700", display: "block" }]);
    expect(o.faces.size).toBe(32);
    h.dispose();
    expect(o.faces.size).toBe(0);
    h.dispose();
  });

  it.each([
    [0, false, "loaded", ""],
    [4, false, "loaded", ""],
    [4, true, "blocked", "preview-print-only-in-edit-mode"],
    [12, true, "loaded", ""],
    [2, false, "blocked", "restricted-license"],
    [2, true, "blocked", "restricted-license"],
  ] as const)("fsType %d, editing %s: %s", async (fsType, editing, status, reason) => {
    const h = await readPptxPackageFidelity(await deck([{ family: "Dv", variants: ["regular"] }]), opts(editing, () => fsType));
    expect(h.embeddedFonts[0]).toMatchObject({ status, reason });
    expect(h.embeddedFonts[0].metadata?.permissions).toBe(fsType);
  });

  it("blocks fonts past the byte budgets and reports corrupt data and missing parts", async () => {
    const big = (i: number) => (i === 1 ? new Uint8Array(21 * 1024 * 1024) : new Uint8Array([i]));
    const o = opts(false);
    o.decodeEot = (b) => {
      if (b[0] === 3) throw new Error("CORRUPT_FILE");
      return b[0] === 4 ? new Uint8Array(31 * 1024 * 1024) : b;
    };
    const bytes = await deck([{ family: "A", variants: ["regular", "bold", "italic", "boldItalic"] }], {}, big);
    const zip = await JSZip.loadAsync(bytes);
    zip.file("ppt/_rels/presentation.xml.rels", (await zip.file("ppt/_rels/presentation.xml.rels")!.async("string")).replace('Id="rIdF2"', 'Id="other"'));
    const h = await readPptxPackageFidelity(await zip.generateAsync({ type: "uint8array" }), o);
    expect(h.embeddedFonts.map((f) => [f.status, f.reason])).toEqual([
      ["blocked", "compressed-size-limit"],
      ["failed", "missing-font-part"],
      ["failed", "CORRUPT_FILE"],
      ["blocked", "decoded-size-limit"],
    ]);
    // tens of megabytes through JSZip: a hang guard for a loaded machine, not a speed check
  }, 120_000);

  it("skips fonts without the font-face interfaces", async () => {
    const o = { editing: false, FontFace: undefined, fontSet: undefined };
    const h = await readPptxPackageFidelity(await deck([{ family: "A", variants: ["regular"] }]), { ...o, fontSet: undefined as never });
    // jsdom has neither FontFace nor document.fonts
    expect(h.embeddedFonts[0]).toMatchObject({ status: "skipped", reason: "fontface-api-unavailable" });
  });
});

describe("embedded EOT made by mkeot from DejaVu Sans", () => {
  const TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const eot = new Uint8Array(execFileSync("mkeot", [TTF], { maxBuffer: 8 << 20 }));
  const withFsType = (fsType: number) => {
    const b = eot.slice();
    new DataView(b.buffer).setUint16(32, fsType, true);
    return b;
  };

  it.each([
    [0, true, "loaded", ""],
    [2, false, "blocked", "restricted-license"],
    [4, false, "loaded", ""],
    [4, true, "blocked", "preview-print-only-in-edit-mode"],
    [4 + 8, true, "loaded", ""],
  ] as const)("fsType %d, editing %s: %s", async (fsType, editing, status, reason) => {
    const o = opts(editing);
    delete o.inspectEot;
    delete o.decodeEot;
    const h = await readPptxPackageFidelity(await deck([{ family: "Dv Embedded", variants: ["regular"] }], {}, () => withFsType(fsType)), o);
    expect(h.embeddedFonts[0]).toMatchObject({ status, reason, metadata: { familyName: "DejaVu Sans", permissions: fsType } });
    if (status === "loaded") expect((([...o.faces][0] as FakeFace).data as Uint8Array).length).toBe(readFileSync(TTF).length);
  });

  it("fails a corrupt EOT without stopping the others", async () => {
    const h = await readPptxPackageFidelity(await deck([{ family: "A", variants: ["regular", "bold"] }], {}, (i) => (i === 1 ? eot.slice(0, 60) : withFsType(0))), { ...opts(false), inspectEot: undefined, decodeEot: undefined });
    expect(h.embeddedFonts.map((f) => f.status)).toEqual(["failed", "loaded"]);
  });
});

describe("inventory and hyperlinks", () => {
  const slide = (body: string) => `<p:sld ${NS}><p:cSld><p:spTree><p:sp><p:spPr><a:effectLst><a:outerShdw blurRad="1"/></a:effectLst></p:spPr><p:txBody><a:bodyPr rot="600000" anchor="t"/><a:p><a:pPr marL="10"><a:buAutoNum type="arabicPeriod" startAt="3"/></a:pPr><a:r><a:rPr lang="en-US" spc="100" u="wavyDbl" dirty="0"><a:hlinkClick r:id="rId5"/></a:rPr><a:t>x</a:t></a:r>${body}</a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>`;

  it("counts features, elements and attributes with their support", async () => {
    const bytes = await deck([], {
      "ppt/slides/slide1.xml": slide('<a:fld type="slidenum"><a:t>7</a:t></a:fld><a:tab/>'),
      "ppt/slides/_rels/slide1.xml.rels": `<Relationships><Relationship Id="rId5" Type="http://x/hyperlink" Target="https://example.org/" TargetMode="External"/><Relationship Id="rId6" Type="http://x/hyperlink" Target="slide2.xml"/></Relationships>`,
      "ppt/theme/theme1.xml": `<a:theme ${NS}><a:themeElements><a:fontScheme><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/></a:minorFont></a:fontScheme></a:themeElements></a:theme>`,
    });
    const h = await readPptxPackageFidelity(bytes, opts(false));
    const inv = h.inventory!;
    expect(inv.xmlParts).toBe(3);
    expect(inv.requestedFonts).toEqual(["Calibri"]);
    const f = Object.fromEntries(inv.features.map((x) => [x.id, [x.count, x.support]]));
    expect(f).toMatchObject({
      "outer-shadow": [1, "restored"],
      "bullet-auto-number": [1, "restored"],
      "character-spacing": [1, "restored"],
      "run-underline-complex": [1, "not-yet-restored"],
      "text-body-rotation": [1, "restored"],
      "cached-field": [1, "restored"],
      hyperlink: [1, "restored"],
      "paragraph-left-margin": [1, "restored"],
    });
    const el = Object.fromEntries(inv.textElements.map((x) => [x.element, x.support]));
    expect(el).toMatchObject({ "p:txBody": "native", "a:buAutoNum": "restored", "a:tab": "not-yet-restored" });
    const at = Object.fromEntries(inv.textAttributes.map((x) => [`${x.element}@${x.attribute}`, x.support]));
    expect(at).toMatchObject({ "a:bodyPr@anchor": "native", "a:bodyPr@rot": "restored", "a:rPr@dirty": "nonvisual", "a:buAutoNum@startAt": "restored" });
    expect(h.hyperlinkRelationships).toEqual([{ sourcePart: "ppt/slides/slide1.xml", relationshipId: "rId5", target: "https://example.org/" }]);
  });

  it("counts the metafile pictures a part names through any prefix bound to the relationships namespace", async () => {
    const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const pic = (attr: string) => `<p:pic><p:blipFill><a:blip ${attr}/></p:blipFill></p:pic>`;
    const image = (id: string, target: string) => `<Relationship Id="${id}" Type="http://x/image" Target="${target}"/>`;
    const bytes = await deck([], {
      "ppt/slides/slide1.xml": `<p:sld ${NS} xmlns:rel="${R}" xmlns:x="urn:other"><p:cSld><p:spTree>${pic('r:embed="rId1"')}${pic('rel:link="rId2"')}${pic('x:embed="rId3"')}<p:sp xmlns:r="urn:rebound">${pic('r:embed="rId4"')}</p:sp></p:spTree></p:cSld></p:sld>`,
      "ppt/slides/_rels/slide1.xml.rels": `<Relationships>${image("rId1", "../media/a.wmf")}${image("rId2", "../media/b.wmf")}${image("rId3", "../media/c.wmf")}${image("rId4", "../media/d.wmf")}${image("rId5", "../media/e.wmf")}</Relationships>`,
    });
    const inv = (await readPptxPackageFidelity(bytes, opts(false))).inventory!;
    // rId1 and rId2 only: rId3's prefix and the rebound r: name another namespace, and rId5 is not used.
    expect(inv.features.find((x) => x.id === "metafile-image")?.count).toBe(2);
  });

  it("leaves the inventory for later when asked, still loading the fonts", async () => {
    const h = await readPptxPackageFidelity(await deck([{ family: "A", variants: ["regular"] }], { "ppt/slides/slide1.xml": "<p:sld><unclosed></p:sld>" }), { ...opts(false), inventory: false });
    expect([h.inventory, h.inventoryError, h.embeddedFonts[0].status]).toEqual([null, null, "loaded"]);
  });

  it("a malformed slide fails the inventory only", async () => {
    const h = await readPptxPackageFidelity(await deck([{ family: "A", variants: ["regular"] }], { "ppt/slides/slide1.xml": "<p:sld><unclosed></p:sld>" }), opts(false));
    expect(h.inventory).toBeNull();
    expect(h.inventoryError).toBe("invalid PPTX XML");
    expect(h.embeddedFonts[0].status).toBe("loaded");
  });
});

describe("font audit", () => {
  it.each([
    ["Raleway", "bundled-load-failed"],
    ["Humane ExtBd", "license-required"],
    ["Alibaba PuHuiTi 2.0 55", "license-required"],
    ["阿里巴巴普惠体", "license-required"],
    ["Alibaba PuHuiTiX", "research-required"],
    ["Calibri", "system-font-not-installed"],
    ["DejaVu Serif", "research-required"],
  ])("%s is %s", (family, status) => {
    expect(classifyMissingFont(family).status).toBe(status);
  });

  it.each([
    ['"Open Sans", serif', "Open Sans"],
    ["'A \\'B\\'', x", "A 'B'"],
    [" Arial , sans-serif", "Arial"],
    ['"+mn-lt"', "+mn-lt"],
  ])("first family of %s", (value, expected) => {
    expect(firstFamily(value)).toBe(expected);
  });

  it("answers the requested families as known-loaded without a canvas and publishes the record", async () => {
    const host = document.createElement("div");
    host.innerHTML = `<div class="text-wrapper"><span style="font-family: 'Beta', serif">b</span><span style='font-family: "+mn-lt"'>t</span><a data-pptx-hyperlink style="font-family: Alpha">a</a></div>`;
    const audit = await auditPptxFonts(host, { createElement: () => ({ getContext: () => null }) } as unknown as Document, ["Alpha"]);
    expect(audit).toEqual({ requested: ["Alpha", "Beta"], available: ["Alpha"], missing: [], missingDetails: [] });
    let detail: unknown = null;
    window.addEventListener("vesk:pptx-font-audit", (e) => (detail = (e as CustomEvent).detail), { once: true });
    document.body.appendChild(host);
    publishFontAudit(host, "a.pptx", audit);
    expect(detail).toEqual({ fileName: "a.pptx", ...audit });
    expect(JSON.parse(host.getAttribute("data-vesk-pptx-font-audit")!)).toEqual(detail);
  });
});
