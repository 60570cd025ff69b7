import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import * as CFB from "cfb";
import { describe, expect, it } from "vitest";
import { readLegacyPpt } from "./ppt";

const fixtures = resolve(__dirname, "../../../../tests/fixtures/office");
const deck = () => new Uint8Array(readFileSync(resolve(fixtures, "deck.ppt")));

describe("readLegacyPpt on LibreOffice's .ppt", () => {
  it("reads every slide's texts as LibreOffice reads them, and one picture on the picture slide", () => {
    const { slides, pictures } = readLegacyPpt(deck());
    const oracle: string[][] = JSON.parse(readFileSync(resolve(fixtures, "deck-ppt-texts.json"), "utf8"));
    expect(slides.map((s) => s.texts)).toEqual(oracle);
    expect(slides[3].images).toHaveLength(1);
    expect(pictures[slides[3].images[0]]?.type).toBe("image/png");
  });
});

// A compound file with the given streams, and the original deck's streams patched.
function compound(streams: Record<string, Uint8Array>): Uint8Array {
  const c = CFB.utils.cfb_new();
  for (const [n, d] of Object.entries(streams)) CFB.utils.cfb_add(c, "/" + n, d);
  return new Uint8Array(CFB.write(c, { type: "array" }) as number[]);
}
function streamsOf(bytes: Uint8Array): Record<string, Uint8Array> {
  const c = CFB.read(bytes, { type: "buffer" });
  const out: Record<string, Uint8Array> = {};
  for (const name of ["PowerPoint Document", "Current User", "Pictures"]) {
    const e = CFB.find(c, name);
    if (e?.content) out[name] = new Uint8Array(e.content as ArrayLike<number>);
  }
  return out;
}

describe("readLegacyPpt on damaged files", () => {
  const base = streamsOf(deck());
  const user = base["Current User"];
  const doc = base["PowerPoint Document"];
  const editOffset = new DataView(user.buffer, user.byteOffset).getUint32(16, true);
  const withUserOffset = (off: number) => {
    const u = user.slice();
    new DataView(u.buffer).setUint32(16, off, true);
    return u;
  };
  const loopDoc = () => {
    const d = doc.slice();
    new DataView(d.buffer).setUint32(editOffset + 8 + 8, editOffset, true);
    return d;
  };

  it.each([
    ["no PowerPoint Document stream", { "Current User": user }, "不是 PowerPoint 文档（缺 PowerPoint Document 流）"],
    ["a short Current User", { "PowerPoint Document": doc, "Current User": user.slice(0, 12) }, "缺 Current User 流"],
    ["an edit offset past the stream", { "PowerPoint Document": doc, "Current User": withUserOffset(doc.length + 100) }, "找不到 UserEditAtom"],
    ["an edit offset at no edit", { "PowerPoint Document": doc, "Current User": withUserOffset(0) }, "找不到 UserEditAtom"],
  ])("%s", (_n, streams, message) => {
    expect(() => readLegacyPpt(compound(streams as Record<string, Uint8Array>))).toThrow(message);
  });

  it("stops an edit chain that loops back on itself", () => {
    const { slides } = readLegacyPpt(compound({ ...base, "PowerPoint Document": loopDoc() }));
    expect(slides).toHaveLength(30);
  });

  it("fails on persist offsets past the stream", () => {
    const d = doc.slice();
    const v = new DataView(d.buffer);
    const dirOffset = v.getUint32(editOffset + 8 + 12, true);
    const len = v.getUint32(dirOffset + 4, true);
    for (let p = dirOffset + 8; p + 4 <= dirOffset + 8 + len; p += 4) {
      const word = v.getUint32(p, true);
      const count = word >>> 20;
      for (let i = 0; i < count; i++) v.setUint32(p + 4 + 4 * i, 0x7ffffff0, true);
      p += 4 * count;
    }
    expect(() => readLegacyPpt(compound({ ...base, "PowerPoint Document": d }))).toThrow("找不到 DocumentContainer");
  });
});
