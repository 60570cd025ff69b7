// Test support: ZIP packages written field by field, so that a test can make one lie (a declared size, a
// CRC) the way a hostile file would; and Python's zipfile as the independent reader the tests compare with.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { deflateSync } from "fflate";
import { crc32 } from "./crc32";

export const FIXTURES = resolve(__dirname, "../../../tests/fixtures/office/packages");

export function fixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(resolve(FIXTURES, name)));
}

export interface TestEntry {
  name: string;
  content?: Uint8Array;
  method?: 0 | 8;
  // Overrides of what the headers say, and of the bytes stored.
  size?: number;
  crc?: number;
  compressed?: Uint8Array;
  flags?: number;
}

export function makeZip(entries: TestEntry[]): Uint8Array {
  const enc = new TextEncoder();
  const chunks: number[][] = [];
  const blobs: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  const le = (n: number, bytes: number) => Array.from({ length: bytes }, (_, i) => (n >>> (8 * i)) & 0xff);
  for (const e of entries) {
    const content = e.content ?? new Uint8Array(0);
    const method = e.method ?? 8;
    const data = e.compressed ?? (method === 8 ? deflateSync(content, { level: 6 }) : content);
    const name = enc.encode(e.name);
    const crc = e.crc ?? crc32(content);
    const size = e.size ?? content.length;
    const flags = (e.flags ?? 0) | 0x0800;
    const common = [...le(20, 2), ...le(flags, 2), ...le(method, 2), ...le(0, 2), ...le(0x21, 2), ...le(crc, 4), ...le(data.length, 4), ...le(size, 4), ...le(name.length, 2), ...le(0, 2)];
    const local = Uint8Array.from([...le(0x04034b50, 4), ...common, ...name]);
    blobs.push(local, data);
    central.push(
      Uint8Array.from([...le(0x02014b50, 4), ...le(0x0314, 2), ...common, ...le(0, 2), ...le(0, 2), ...le(0, 2), ...le(0o100644 << 16, 4), ...le(offset, 4), ...name]),
    );
    offset += local.length + data.length;
  }
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  chunks.push([...le(0x06054b50, 4), 0, 0, 0, 0, ...le(entries.length, 2), ...le(entries.length, 2), ...le(cdSize, 4), ...le(offset, 4), 0, 0]);
  const parts = [...blobs, ...central, Uint8Array.from(chunks[0])];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const PY = "/usr/bin/python3";

// Runs a Python script with the given files; answers its standard output.
export function python(script: string, args: string[] = []): string {
  return execFileSync(PY, ["-c", script, ...args], { encoding: "utf8", maxBuffer: 1 << 30 });
}

// Python's view of a package: each entry's name, contents (base64), local header offset and compressed
// size, and where the central directory starts.
export interface PythonEntry {
  name: string;
  content: string;
  headerOffset: number;
  compressSize: number;
}

export function pythonEntries(path: string, withContent = true): { entries: PythonEntry[]; startDir: number } {
  const out = python(
    `import base64, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps({"startDir": z.start_dir, "entries": [{"name": i.filename, "headerOffset": i.header_offset,
  "compressSize": i.compress_size, "content": base64.b64encode(z.read(i)).decode() if sys.argv[2] == "1" else ""}
  for i in z.infolist()]}))`,
    [path, withContent ? "1" : "0"],
  );
  return JSON.parse(out) as { entries: PythonEntry[]; startDir: number };
}
