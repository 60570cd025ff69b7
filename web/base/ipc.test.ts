import { describe, expect, it } from "vitest";
import { encodeArgs } from "./ipc";

// What the native side reads out of a call's body and type (src/shell/invocation.cc): the argument JSON and
// the attachments its {"$blob":[offset,length]} values point into.
function decode(body: BodyInit, contentType: string): { json: unknown; attachments: Uint8Array } {
  const [type, ...params] = contentType.split(";").map((p) => p.trim());
  const bytes =
    typeof body === "string"
      ? new TextEncoder().encode(body)
      : body instanceof ArrayBuffer
        ? new Uint8Array(body)
        : new Uint8Array((body as Uint8Array).buffer, (body as Uint8Array).byteOffset, (body as Uint8Array).byteLength);
  if (type === "application/json") return { json: JSON.parse(new TextDecoder().decode(bytes)), attachments: new Uint8Array() };
  if (type === "application/octet-stream") return { json: null, attachments: bytes };
  if (type === "application/vnd.vesk.blobs") {
    const args = params.find((p) => p.startsWith("args="))!.slice(5);
    return { json: JSON.parse(decodeURIComponent(args)), attachments: bytes };
  }
  expect(type).toBe("application/vnd.vesk.args");
  const len = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
  return {
    json: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + len))),
    attachments: bytes.subarray(4 + len),
  };
}

// Replaces each {"$blob":[offset,length]} by the bytes it points at, as the native reader does.
function resolve(json: unknown, attachments: Uint8Array): unknown {
  if (Array.isArray(json)) return json.map((v) => resolve(v, attachments));
  if (json && typeof json === "object") {
    const blob = (json as { $blob?: [number, number] }).$blob;
    if (blob) return Array.from(attachments.subarray(blob[0], blob[0] + blob[1]));
    return Object.fromEntries(Object.entries(json).map(([k, v]) => [k, resolve(v, attachments)]));
  }
  return json;
}

const bytes = (...v: number[]) => new Uint8Array(v);
// A view into the middle of a larger buffer: only its own bytes may travel.
const inner = new Uint8Array([9, 9, 1, 2, 3, 9]).subarray(2, 5);

describe("command arguments on the wire", () => {
  it.each([
    ["no arguments", undefined, "application/json", {}],
    ["JSON only", { path: "/a b/ü;=.txt", n: 3, list: ["x"] }, "application/json", { path: "/a b/ü;=.txt", n: 3, list: ["x"] }],
    ["one byte argument", { path: "/tmp/a;b=c", data: bytes(0, 255, 7) }, "application/vnd.vesk.blobs", { path: "/tmp/a;b=c", data: [0, 255, 7] }],
    ["one byte argument seen through a view", { data: inner }, "application/vnd.vesk.blobs", { data: [1, 2, 3] }],
    ["one ArrayBuffer argument", { data: bytes(5, 6).buffer }, "application/vnd.vesk.blobs", { data: [5, 6] }],
    ["an empty byte argument", { data: bytes() }, "application/vnd.vesk.blobs", { data: [] }],
    [
      "two byte arguments",
      { path: "/p", data: bytes(1, 2), expectedData: inner },
      "application/vnd.vesk.args",
      { path: "/p", data: [1, 2], expectedData: [1, 2, 3] },
    ],
    [
      "one byte argument beside a long text",
      { text: "长".repeat(4000), data: bytes(8) },
      "application/vnd.vesk.args",
      { text: "长".repeat(4000), data: [8] },
    ],
  ] as const)("%s", (_name, args, type, expected) => {
    const { body, contentType } = encodeArgs(args as Parameters<typeof encodeArgs>[0]);
    expect(contentType.split(";")[0]).toBe(type);
    const { json, attachments } = decode(body, contentType);
    expect(resolve(json, attachments)).toEqual(expected);
  });

  it("sends a lone byte argument as the caller's own bytes, not a copy", () => {
    const data = bytes(1, 2, 3);
    expect(encodeArgs({ data }).body).toBe(data);
  });

  it("keeps the type's parameter free of characters that would end it", () => {
    const { contentType } = encodeArgs({ path: "/x; args=\"y\"\n,z", data: bytes(1) });
    expect(contentType).toMatch(/^application\/vnd\.vesk\.blobs; args=[A-Za-z0-9%!'()*._~-]+$/);
  });

  it("sends raw bytes as they are", () => {
    const data = bytes(4, 5);
    const { body, contentType } = encodeArgs(data);
    expect(contentType).toBe("application/octet-stream");
    expect(Array.from(new Uint8Array(body as ArrayBuffer))).toEqual([4, 5]);
  });
});
