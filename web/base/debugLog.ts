import { invokeCommand } from "./ipc";

const MAX_LINES = 500;
const WRITE_DELAY_MS = 300;
const lines: string[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export function debugLog(...values: unknown[]): void {
  lines.push(`[${new Date().toISOString()}] ${values.map(asText).join(" ")}`);
  if (lines.length > MAX_LINES) lines.splice(0, lines.length - MAX_LINES);
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void invokeCommand("write_debug_log", { content: lines.join("\n") + "\n" }).catch(() => {});
  }, WRITE_DELAY_MS);
}

export function debugLogLines(): readonly string[] {
  return lines;
}
