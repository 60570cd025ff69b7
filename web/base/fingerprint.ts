// The content fingerprint: "fnv1a32:" + the 32-bit FNV-1a hash of the UTF-8 bytes as eight lower-case hex
// digits + ":" + the byte length. Equal to the native fingerprint of a file holding the same bytes.

const CHUNK_CHARS = 1 << 20;

export function fingerprintBytes(bytes: Uint8Array, state: { hash: number; length: number } = { hash: 0x811c9dc5, length: 0 }) {
  let h = state.hash;
  for (let i = 0; i < bytes.length; i++) {
    h ^= bytes[i];
    h = Math.imul(h, 16777619);
  }
  state.hash = h >>> 0;
  state.length += bytes.length;
  return state;
}

export function formatFingerprint(state: { hash: number; length: number }): string {
  return `fnv1a32:${state.hash.toString(16).padStart(8, "0")}:${state.length}`;
}

// Encodes in slices so that a text of hundreds of megabytes never needs a second full-size copy.
export function fingerprintText(text: string): string {
  const encoder = new TextEncoder();
  const state = { hash: 0x811c9dc5, length: 0 };
  const buf = new Uint8Array(CHUNK_CHARS * 3 + 4);
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + CHUNK_CHARS);
    // Never split a surrogate pair between two slices.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    const { written } = encoder.encodeInto(text.slice(at, end), buf);
    fingerprintBytes(buf.subarray(0, written), state);
    at = end;
  }
  return formatFingerprint(state);
}
