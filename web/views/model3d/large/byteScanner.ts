// Numbers read straight from bytes of text (OBJ, ASCII STL and PLY), without making strings.

export function isBlank(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0d;
}

export class ByteScanner {
  pos = 0;
  constructor(
    public bytes: Uint8Array,
    public end: number = bytes.length,
  ) {}

  skipBlanks(): void {
    while (this.pos < this.end && isBlank(this.bytes[this.pos]!)) this.pos++;
  }

  atEnd(): boolean {
    return this.pos >= this.end;
  }

  // The next number: sign, digits, point, digits, exponent. Anything else is tried as a float text up
  // to the next blank or "/"; NaN (and no move) when that fails too.
  number(): number {
    this.skipBlanks();
    const b = this.bytes;
    const start = this.pos;
    let i = start;
    let neg = false;
    if (i < this.end && (b[i] === 0x2d || b[i] === 0x2b)) {
      neg = b[i] === 0x2d;
      i++;
    }
    let mantissa = 0;
    let digits = 0;
    while (i < this.end && b[i]! >= 0x30 && b[i]! <= 0x39) {
      mantissa = mantissa * 10 + (b[i]! - 0x30);
      digits++;
      i++;
    }
    let scale = 0;
    if (i < this.end && b[i] === 0x2e) {
      i++;
      while (i < this.end && b[i]! >= 0x30 && b[i]! <= 0x39) {
        mantissa = mantissa * 10 + (b[i]! - 0x30);
        scale--;
        digits++;
        i++;
      }
    }
    if (digits === 0 || digits > 15) return this.slow(start);
    if (i < this.end && (b[i] === 0x65 || b[i] === 0x45)) {
      let j = i + 1;
      let eneg = false;
      if (j < this.end && (b[j] === 0x2d || b[j] === 0x2b)) {
        eneg = b[j] === 0x2d;
        j++;
      }
      let e = 0;
      let edigits = 0;
      while (j < this.end && b[j]! >= 0x30 && b[j]! <= 0x39) {
        e = e * 10 + (b[j]! - 0x30);
        edigits++;
        j++;
      }
      if (edigits > 0) {
        scale += eneg ? -e : e;
        i = j;
      }
    }
    this.pos = i;
    const v = scale === 0 ? mantissa : scale > 0 ? mantissa * 10 ** scale : mantissa / 10 ** -scale;
    return neg ? -v : v;
  }

  private slow(start: number): number {
    let i = start;
    const b = this.bytes;
    while (i < this.end && !isBlank(b[i]!) && b[i] !== 0x0a && b[i] !== 0x2f) i++;
    const text = new TextDecoder().decode(b.subarray(start, i));
    const v = text === "" ? NaN : Number(text);
    if (Number.isNaN(v)) {
      this.pos = start;
      return NaN;
    }
    this.pos = i;
    return v;
  }

  // Skips to the next blank (or "/", or the end).
  skipWord(): void {
    while (this.pos < this.end && !isBlank(this.bytes[this.pos]!)) this.pos++;
  }

  // Whether the text at the cursor (after blanks) is `word` followed by a blank or the end.
  keyword(word: string): boolean {
    this.skipBlanks();
    const p = this.pos;
    for (let k = 0; k < word.length; k++) if (this.bytes[p + k] !== word.charCodeAt(k)) return false;
    const after = p + word.length;
    if (after < this.end && !isBlank(this.bytes[after]!)) return false;
    this.pos = after;
    return true;
  }
}

// Calls `line(start, end)` for every complete line of the carried bytes plus the chunk; keeps the rest.
export class LineCutter {
  private carry: Uint8Array = new Uint8Array(0);
  constructor(private readonly line: (bytes: Uint8Array, start: number, end: number) => void) {}
  push(chunk: Uint8Array): void {
    let bytes = chunk;
    if (this.carry.length) {
      bytes = new Uint8Array(this.carry.length + chunk.length);
      bytes.set(this.carry);
      bytes.set(chunk, this.carry.length);
    }
    let start = 0;
    for (;;) {
      const nl = bytes.indexOf(0x0a, start);
      if (nl < 0) break;
      this.line(bytes, start, nl);
      start = nl + 1;
    }
    this.carry = bytes.slice(start);
  }
  finish(): void {
    if (this.carry.length) this.line(this.carry, 0, this.carry.length);
    this.carry = new Uint8Array(0);
  }
}
