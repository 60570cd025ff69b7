// One array of the chunks a stream or an inflater handed over, in order; `total` is their summed length,
// which every caller already counts to hold its cap.
export function joinChunks(chunks: readonly Uint8Array[], total: number): Uint8Array {
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out;
}
