import { describe, expect, it } from "vitest";
import {
  OBJ_COMPANION_MAX_BYTES,
  loadGltfCompanions,
  loadObjCompanions,
  mtlLibraryNames,
  mtlTextureNames,
  resolveBeside,
  staysInside,
} from "./companions";

const enc = (s: string) => new TextEncoder().encode(s);

// A folder of files the readers see; every read is recorded.
function folder(files: Record<string, string | number>) {
  const reads: string[] = [];
  const read = async (p: string) => {
    reads.push(p);
    const f = files[p];
    if (f === undefined) throw "No such file or directory";
    return typeof f === "number" ? new Uint8Array(0) : enc(f);
  };
  const sizeOf = async (p: string) => {
    const f = files[p];
    return f === undefined ? null : typeof f === "number" ? f : enc(f).byteLength;
  };
  return { read, sizeOf, reads };
}

describe("names beside a model", () => {
  it.each([
    ["/m/a.obj", "a.mtl", "/m/a.mtl"],
    ["/m/a.obj", "tex/wood.png", "/m/tex/wood.png"],
    ["C:\\m\\a.obj", "tex/wood.png", "C:\\m\\tex\\wood.png"],
    ["/m/a.obj", "/etc/passwd", "/etc/passwd"],
  ])("%s + %s = %s", (model, name, want) => {
    expect(resolveBeside(model, name)).toBe(want);
  });

  it.each([
    ["a.mtl", true],
    ["tex/wood.png", true],
    ["tex/../wood.png", false],
    ["../secret.mtl", false],
    ["..\\secret.mtl", false],
    ["/etc/passwd", false],
    ["\\\\server\\share\\x.png", false],
    ["C:/x.png", false],
    ["https://example.com/x.png", false],
    ["file:///etc/passwd", false],
    ["", false],
    ["a..b.png", true],
  ])("%s stays inside: %s", (name, ok) => {
    expect(staysInside(name)).toBe(ok);
  });
});

describe("OBJ material libraries and textures", () => {
  it("takes the whole rest first, then each word", () => {
    expect(mtlLibraryNames("mtllib my model.mtl  \r\n  mtllib a.mtl\nmtllib a.mtl\nusemtl x\n#mtllib c.mtl\nMTLLIB d.mtl")).toEqual([
      "my model.mtl",
      "my",
      "model.mtl",
      "a.mtl",
    ]);
  });

  it("skips option words before a texture's name", () => {
    expect(
      mtlTextureNames(
        "newmtl a\nmap_Kd -s 1 1 1 -clamp on tex\\wood grain.png\nbump -bm 0.5 n.png\nMAP_KA a.png\nrefl -type sphere r.png\nKd 1 1 1",
      ),
    ).toEqual(["tex/wood grain.png", "n.png", "a.png", "sphere r.png"]);
  });

  it("loads libraries and textures from inside the folder only", async () => {
    const f = folder({
      "/m/a.mtl": "map_Kd -s 1 1 1 -clamp on tex/t.png\nmap_Ks ../../etc/x.png\nmap_Bump /abs.png\nmap_d t.png",
      "/m/tex/t.png": "png",
      "/m/t.png": "other png of the same base name",
      "/etc/x.png": "outside",
      "/abs.png": "outside",
    });
    const got = await loadObjCompanions("/m/a.obj", enc("mtllib a.mtl\nmtllib ../b.mtl\nmtllib a.mtl\n"), f.read, f.sizeOf);
    expect(got.map((c) => c.name)).toEqual(["a.mtl", "t.png"]);
    expect(new TextDecoder().decode(got[1]!.bytes)).toBe("png");
    expect(f.reads).toEqual(["/m/a.mtl", "/m/tex/t.png"]);
  });

  it("leaves out companions over the cap without reading them", async () => {
    const f = folder({ "/m/a.mtl": "map_Kd big.png", "/m/big.png": OBJ_COMPANION_MAX_BYTES + 1 });
    const got = await loadObjCompanions("/m/a.obj", enc("mtllib a.mtl"), f.read, f.sizeOf);
    expect(got.map((c) => c.name)).toEqual(["a.mtl"]);
    expect(f.reads).toEqual(["/m/a.mtl"]);
  });

  it("a missing library is skipped", async () => {
    const f = folder({});
    expect(await loadObjCompanions("/m/a.obj", enc("mtllib gone.mtl"), f.read, f.sizeOf)).toEqual([]);
  });
});

describe("glTF buffers and images", () => {
  it("reads relative URIs inside the folder; data URIs need nothing, remote and escaping ones are refused", async () => {
    const gltf = JSON.stringify({
      buffers: [{ uri: "scene.bin" }, { uri: "data:application/octet-stream;base64,AAAA" }, { uri: "https://example.com/x.bin" }],
      images: [{ uri: "tex/a%20b.png" }, { uri: "../../etc/passwd" }, { uri: "file:///etc/passwd" }, { bufferView: 0 }],
    });
    const f = folder({ "/m/scene.bin": "bin", "/m/tex/a b.png": "png" });
    const got = await loadGltfCompanions("/m/s.gltf", enc(gltf), 100, f.read, f.sizeOf);
    expect(got.map((c) => c.name)).toEqual(["scene.bin", "a b.png"]);
    expect(f.reads).toEqual(["/m/scene.bin", "/m/tex/a b.png"]);
  });

  it("a glTF that is not JSON has no companions", async () => {
    const f = folder({});
    expect(await loadGltfCompanions("/m/s.gltf", enc("{"), 100, f.read, f.sizeOf)).toEqual([]);
  });
});
