// @vitest-environment node
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "fflate";
import { describe, expect, it } from "vitest";
import { inflateCapped, InflateCapExceeded } from "../../base/inflateCapped";
import { readArchive } from "./archive";
import { buildModel, checkArchiveBytes, GH_MAX_BYTES, modelFromInflated, sliderText } from "./model";
// @ts-expect-error the test writer is plain JavaScript
import * as w from "../../../tests/fixtures/models/grasshopper/ghWriter.mjs";

const fixture = new Uint8Array(readFileSync(join(__dirname, "../../../tests/fixtures/models/grasshopper/definition.gh")));

function fails(run: () => unknown): string {
  try {
    run();
  } catch (e) {
    return (e as Error).message;
  }
  return "no failure";
}

const open = (bytes: Uint8Array) => {
  checkArchiveBytes(bytes);
  return modelFromInflated(inflateCapped(bytes, 268_435_456));
};

describe("the written definition", () => {
  const model = open(fixture);
  it("holds its nodes, with the group first", () => {
    expect(model.nodes.map((n) => [n.kind, n.label])).toEqual([
      ["group", "Inputs"],
      ["slider", "Radius  2.5"],
      ["component", "Add"],
      ["panel", "first line\nsecond line\nthird line"],
      ["param", "Num"],
      ["scribble", "Read me"],
    ]);
  });

  it("wires outputs to inputs at the ports' centres", () => {
    expect(model.wires).toEqual([
      { from: [160, 10], to: [220, 10] },
      { from: [160, 55], to: [220, 30] },
      { from: [280, 20], to: [320, 20] },
    ]);
  });

  it("pads the group around its members, with room for its label", () => {
    const group = model.nodes[0];
    expect(group.rect).toEqual([-8, -22, 176, 100]);
    expect(group.color).toBe("rgba(150,200,255,0.392)");
  });

  it("colours the panel from its attributes and keeps the thumbnail", () => {
    expect(model.nodes[3].color).toBe("rgba(128,192,255,1.000)");
    expect(model.thumbnail?.subarray(0, 4)).toEqual(Uint8Array.of(0x89, 0x50, 0x4e, 0x47));
    expect(model.bounds).toEqual([-8, -22, 378, 142]);
  });
});

describe("archive reading", () => {
  const one = (items: unknown[], chunks: unknown[] = []) => w.archiveBytes(w.chunk("Root", items, chunks));
  it("decodes GUIDs in their stored byte order", () => {
    const root = readArchive(one([w.id("G", "00112233-4455-6677-8899-aabbccddeeff")]));
    expect(root.items[0].value).toBe("00112233-4455-6677-8899-aabbccddeeff");
  });

  it.each([
    ["a root not named Root", () => w.archiveBytes(w.chunk("Other"))],
    ["an unknown type code", () => one([w.item("x", 99, 0)])],
    ["a text length of five 7-bit groups", () => Uint8Array.of(0x80, 0x80, 0x80, 0x80, 0x01)],
    ["a read past the end", () => one([w.str("x", "hello")]).subarray(0, 20)],
    ["a negative chunk count", () => {
      const b = w.archiveBytes(w.chunk("Root"));
      new DataView(b.buffer).setInt32(b.length - 4, -1, true);
      return b;
    }],
    ["a chunk 65 levels below the root", () => {
      let c = w.chunk("leaf");
      for (let i = 0; i < 64; i++) c = w.chunk("level", [], [c]);
      return w.archiveBytes(w.chunk("Root", [], [c]));
    }],
  ])("refuses %s", (_, bytes) => {
    expect(fails(() => readArchive(bytes()))).toBe("ghInvalid");
  });

  it("reads a chunk 64 levels below the root", () => {
    let c = w.chunk("leaf");
    for (let i = 0; i < 63; i++) c = w.chunk("level", [], [c]);
    expect(readArchive(w.archiveBytes(w.chunk("Root", [], [c]))).chunks).toHaveLength(1);
  });
});

describe("definition failures", () => {
  const node = (n: number, extra: unknown[] = []) => w.object("Number", [w.id("InstanceGuid", w.guid(n)), w.str("NickName", `n${n}`), ...extra], [w.attributes([n * 10, 0, 8, 8])]);
  it.each([
    ["an XML definition, without inflating", () => new TextEncoder().encode("<?xml version='1.0'?><Archive/>"), "ghInvalid"],
    ["a file over 32 MiB", () => ({ byteLength: GH_MAX_BYTES + 1 }) as Uint8Array, "ghSizeLimit"],
    ["no objects with bounds", () => w.ghFile(w.definition([w.object("Loose", [w.id("InstanceGuid", w.guid(1))])])), "ghEmpty"],
    ["more than 20,000 objects", () => w.ghFile(w.definition(Array.from({ length: 20_001 }, (_, i) => node(i)))), "ghComplexityLimit"],
    ["a stream that is not deflate", () => Uint8Array.of(0xff, 0xff, 0xff, 0xff), "inflate"],
  ])("%s", (_, bytes, key) => {
    const message = fails(() => open(bytes()));
    if (key === "inflate") expect(message).not.toBe("no failure");
    else expect(message).toBe(key);
  }, 120_000);

  it("draws no wire from a source that names no output, and drops a group of skipped members", () => {
    const m = buildModel(
      readArchive(
        w.archiveBytes(
          w.definition([
            node(1, [w.id("Source", w.guid(999))]),
            w.object("Group", [w.id("InstanceGuid", w.guid(7)), w.str("NickName", "G"), w.id("ID", w.guid(555), 0)]),
          ]),
        ),
      ),
    );
    expect(m.wires).toEqual([]);
    expect(m.nodes.map((n) => n.kind)).toEqual(["param"]);
  });
});

describe("sliderText", () => {
  it.each([
    [0.123456, 2, "0.12"],
    [5, 12, "5"],
    [1.5, 13, "1.5"],
    [2, "x", "2"],
    [Number.NaN, 2, ""],
    ["7", 2, ""],
  ])("%s with %s digits reads %s", (v, digits, out) => {
    expect(sliderText(v as never, digits as never)).toBe(out);
  });
});

describe("inflateCapped", () => {
  it("stops a deflate bomb at its cap", () => {
    const bomb = deflateSync(new Uint8Array(32 * 1024 * 1024), { level: 1 });
    expect(bomb.byteLength).toBeLessThan(256 * 1024);
    expect(() => inflateCapped(bomb, 1024 * 1024)).toThrow(InflateCapExceeded);
  }, 120_000);

  it("gives back what fits, and refuses a truncated stream", () => {
    const data = new TextEncoder().encode("grasshopper ".repeat(10_000));
    const packed = deflateSync(data);
    expect(inflateCapped(packed, data.byteLength)).toEqual(data);
    expect(() => inflateCapped(packed.subarray(0, packed.byteLength >> 1), data.byteLength)).toThrow();
  }, 120_000);
});
