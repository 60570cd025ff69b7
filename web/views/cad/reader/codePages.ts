// Drawings before AutoCAD 2007 (AC1021) store their texts in the code page their header names; later ones in
// UTF-8. Reading such a file as UTF-8 garbles its texts, and writing UTF-8 bytes into it corrupts it.

const CODE_PAGES: Record<string, string> = {
  ANSI_874: "windows-874",
  ANSI_932: "shift_jis",
  ANSI_936: "gbk",
  ANSI_949: "euc-kr",
  ANSI_950: "big5",
  ANSI_1250: "windows-1250",
  ANSI_1251: "windows-1251",
  ANSI_1252: "windows-1252",
  ANSI_1253: "windows-1253",
  ANSI_1254: "windows-1254",
  ANSI_1255: "windows-1255",
  ANSI_1256: "windows-1256",
  ANSI_1257: "windows-1257",
  ANSI_1258: "windows-1258",
};

// The WHATWG encoding label of a drawing's texts; "utf-8" from AC1021 on, and for an unknown code page.
export function textEncodingOf(acadVersion: string, codePage: string): string {
  const version = /^AC(\d{4})$/i.exec(acadVersion.trim());
  if (version && Number(version[1]) >= 1021) return "utf-8";
  return CODE_PAGES[codePage.trim().toUpperCase()] ?? (version ? "windows-1252" : "utf-8");
}

const DOUBLE_BYTE = new Set(["gbk", "shift_jis", "euc-kr", "big5"]);
const encoders = new Map<string, Map<string, number[]>>();

// The reverse of the platform's decoder, built once per code page by decoding every byte sequence.
function encoderTable(label: string): Map<string, number[]> {
  const known = encoders.get(label);
  if (known) return known;
  const table = new Map<string, number[]>();
  const decoder = new TextDecoder(label, { fatal: true });
  const tryBytes = (bytes: number[]) => {
    let ch: string;
    try {
      ch = decoder.decode(new Uint8Array(bytes));
    } catch {
      return;
    }
    if (Array.from(ch).length === 1 && !table.has(ch)) table.set(ch, bytes);
  };
  for (let b = 0; b < 0x80; b += 1) table.set(String.fromCharCode(b), [b]);
  if (DOUBLE_BYTE.has(label)) {
    for (let lead = 0x81; lead <= 0xfe; lead += 1) for (let trail = 0x40; trail <= 0xfe; trail += 1) tryBytes([lead, trail]);
  }
  for (let b = 0x80; b <= 0xff; b += 1) tryBytes([b]);
  encoders.set(label, table);
  return table;
}

const utf8 = new TextEncoder();

// Encodes a text value for a drawing of that encoding; characters the code page lacks become \U+XXXX.
export function encodeText(text: string, label: string): Uint8Array {
  if (label === "utf-8") return utf8.encode(text);
  const table = encoderTable(label);
  const out: number[] = [];
  for (const ch of text) {
    const bytes = table.get(ch);
    if (bytes) {
      out.push(...bytes);
      continue;
    }
    for (let i = 0; i < ch.length; i += 1) {
      const code = `\\U+${ch.charCodeAt(i).toString(16).toUpperCase().padStart(4, "0")}`;
      for (const c of code) out.push(c.charCodeAt(0));
    }
  }
  return Uint8Array.from(out);
}

export function decoderFor(label: string): TextDecoder {
  return new TextDecoder(label);
}
