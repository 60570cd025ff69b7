import { toAssetUrl } from "../base/assetUrl";
import { fingerprintBytes, formatFingerprint } from "../base/fingerprint";
import { invokeCommand } from "../base/ipc";

// The text of a text-like document and its encoding; files that are not text at all become a read-only
// hex dump with the encoding "binary".

export interface TextDocument {
  content: string;
  encoding: string;
  // The content fingerprint of the text, when it was taken while reading.
  fingerprint?: string;
}

const NOT_UTF8 = "stream did not contain valid UTF-8";

export const HEX_DUMP_LIMIT = 65536;
const BINARY_PROBE_CHARS = 8000;

export function isUtf8Encoding(encoding: string | null | undefined): boolean {
  return encoding === undefined || encoding === null || encoding === "UTF-8";
}

export function displayEncodingName(encoding: string): string {
  return encoding === "GB18030" ? "GBK" : encoding;
}

export function looksBinary(text: string): boolean {
  if (text.length === 0) return false;
  const n = Math.min(text.length, BINARY_PROBE_CHARS);
  let control = 0;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 0) return true;
    if ((c < 32 && c !== 9 && c !== 10 && c !== 12 && c !== 13 && c !== 27) || c === 127) control++;
  }
  return control / n > 0.3;
}

function hex2(b: number): string {
  return b.toString(16).padStart(2, "0");
}

export function hexDump(bytes: Uint8Array, totalLength: number = bytes.length): string {
  const n = Math.min(bytes.length, HEX_DUMP_LIMIT);
  const lines: string[] = [];
  for (let off = 0; off < n; off += 16) {
    const row = bytes.subarray(off, Math.min(off + 16, n));
    const half = (from: number) => {
      const parts: string[] = [];
      for (let i = from; i < from + 8 && i < row.length; i++) parts.push(hex2(row[i]));
      return parts.join(" ").padEnd(23, " ");
    };
    let ascii = "";
    for (const b of row) ascii += b >= 32 && b <= 126 ? String.fromCharCode(b) : ".";
    lines.push(`${off.toString(16).padStart(8, "0")}  ${half(0)}  ${half(8)}  |${ascii}|`);
  }
  if (totalLength > HEX_DUMP_LIMIT) lines.push(`…（只显示前 64 KB，共 ${totalLength} 字节）`);
  return lines.join("\n");
}

// Only the dumped head travels: a ranged read of the first 64 KiB, the length from Content-Range.
async function fetchHead(path: string): Promise<{ bytes: Uint8Array; total: number }> {
  const res = await fetch(toAssetUrl(path), { cache: "no-store", headers: { Range: `bytes=0-${HEX_DUMP_LIMIT - 1}` } });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  const range = res.headers.get("Content-Range");
  const total = range && /\/(\d+)$/.test(range) ? Number(/\/(\d+)$/.exec(range)![1]) : bytes.length;
  return { bytes, total };
}

// Streams the file through the asset scheme, decoding strict UTF-8 and fingerprinting the bytes as they
// arrive: a large file then never blocks the page for the whole of its length (one JSON string of it would).
// Answers null when the file cannot be fetched, "not-utf8" when its bytes are not UTF-8.
async function streamUtf8(path: string): Promise<{ text: string; fingerprint: string } | "not-utf8" | null> {
  let res: Response;
  try {
    res = await fetch(toAssetUrl(path), { cache: "no-store" });
  } catch {
    return null;
  }
  if (!res.ok || !res.body) return null;
  const reader = res.body.getReader();
  const decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
  const state = { hash: 0x811c9dc5, length: 0 };
  const parts: string[] = [];
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await reader.read();
    } catch {
      return null;
    }
    try {
      if (chunk.done) {
        parts.push(decoder.decode());
        break;
      }
      fingerprintBytes(chunk.value, state);
      parts.push(decoder.decode(chunk.value, { stream: true }));
    } catch {
      void reader.cancel().catch(() => {});
      return "not-utf8";
    }
  }
  return { text: parts.join(""), fingerprint: formatFingerprint(state) };
}

async function readDecoded(path: string, firstError: unknown): Promise<TextDocument> {
  let decoded: { content?: unknown; encoding?: unknown } | null = null;
  try {
    decoded = await invokeCommand("read_text_file_decoded", { path });
  } catch {
    throw firstError;
  }
  if (!decoded || typeof decoded.content !== "string") throw firstError;
  return { content: decoded.content, encoding: typeof decoded.encoding === "string" ? decoded.encoding : "UTF-8" };
}

// The text as read_text_file gives it (strict UTF-8), else as read_text_file_decoded gives it.
async function readText(path: string): Promise<TextDocument> {
  const streamed = await streamUtf8(path);
  if (streamed === "not-utf8") return readDecoded(path, NOT_UTF8);
  if (streamed) return { content: streamed.text, encoding: "UTF-8", fingerprint: streamed.fingerprint };
  // Not served by the asset scheme: the commands give the file's own error texts.
  try {
    return { content: await invokeCommand<string>("read_text_file", { path }), encoding: "UTF-8" };
  } catch (first) {
    return readDecoded(path, first);
  }
}

export async function readTextDocument(path: string): Promise<TextDocument> {
  const doc = await readText(path);
  if (!looksBinary(doc.content)) return doc;
  const text = doc.content;
  try {
    const { bytes, total } = await fetchHead(path);
    return { content: hexDump(bytes, total), encoding: "binary" };
  } catch {
    const bytes = new TextEncoder().encode(text);
    return { content: hexDump(bytes, bytes.length), encoding: "binary" };
  }
}
