import { describe, expect, it } from "vitest";
import { crc32 } from "./crc32";

// Bit by bit, as the ZIP format defines it.
function reference(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

describe("CRC-32", () => {
  const bytes = Uint8Array.from({ length: 1_100 }, (_, i) => (i * 2_654_435_761) >>> 24);

  it("gives the check value of the digits 1 to 9", () => {
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
  });

  it.each([0, 1, 7, 8, 9, 15, 16, 17, 63, 1_024, 1_099])("matches the bitwise definition over %i bytes at an odd offset", (n) => {
    const part = bytes.subarray(1, 1 + n);
    expect(crc32(part)).toBe(reference(part));
  });

  it("continues from a previous value across any split", () => {
    for (const cut of [0, 3, 8, 13, 500]) expect(crc32(bytes.subarray(cut), crc32(bytes.subarray(0, cut)))).toBe(reference(bytes));
  });
});
