// Fenced code as the line-based scans see it: up to three blanks, then three or more backticks or tildes.

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

export interface FenceOpen {
  char: string;
  length: number;
  info: string;
}

export function fenceOpening(line: string): FenceOpen | null {
  const m = FENCE.exec(line);
  return m ? { char: m[1][0], length: m[1].length, info: m[2] } : null;
}

export function closesFence(line: string, open: FenceOpen): boolean {
  const m = FENCE.exec(line);
  return !!m && m[1][0] === open.char && m[1].length >= open.length && m[2].trim() === "";
}
