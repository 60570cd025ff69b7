import { overwriteType } from "./saveNames";

// A JPEG whose only edits are quarter turns is turned by the native side without decoding it (the coded
// blocks are moved, so no pixel changes and no quality is lost): the editor holds the turned file, not a
// canvas, until an edit needs pixels. `turns` counts clockwise quarters from the file on disk; `bytes` is the
// turned file, or null for the file itself as the view shows it.
export interface TurnedJpeg {
  kind: "turned-jpeg";
  turns: number;
  width: number;
  height: number;
  bytes: Uint8Array | null;
}

export function isTurnedJpeg(step: unknown): step is TurnedJpeg {
  return typeof step === "object" && step !== null && (step as TurnedJpeg).kind === "turned-jpeg";
}

// Only a file saved back as JPEG is turned this way: everything else is written as a new encoding anyway.
export function turnsLosslessly(path: string): boolean {
  return overwriteType(path) === "image/jpeg";
}

// The step after turning `from` a quarter left or right, without its bytes yet.
export function nextTurn(from: TurnedJpeg, direction: "left" | "right"): Omit<TurnedJpeg, "bytes"> {
  return {
    kind: "turned-jpeg",
    turns: (((from.turns + (direction === "right" ? 1 : -1)) % 4) + 4) % 4,
    width: from.height,
    height: from.width,
  };
}
