import type { CSSProperties } from "react";

// The padding of the stage on each side; a turned video fits the box inside it.
export const STAGE_PADDING = 24;

export type Rotation = 0 | 90 | 180 | 270;

export function nextRotation(r: Rotation): Rotation {
  return ((r + 90) % 360) as Rotation;
}

// How the video sits in a stage of `stageWidth` × `stageHeight` (its client size) at `zoom`, turned by
// `rotation`: unturned it fits the stage, or at another zoom takes that share of the stage's width; turned,
// it is bounded by the stage's inner box (swapped for a quarter or three-quarter turn) and drawn turned
// and scaled.
export function videoStyle(zoom: number, rotation: Rotation, stageWidth: number, stageHeight: number): CSSProperties {
  if (rotation === 0) {
    if (zoom === 1) return { maxWidth: "100%", maxHeight: "100%" };
    return { width: `${Math.round(zoom * 100)}%`, height: "auto", margin: "auto" };
  }
  const innerWidth = Math.max(0, stageWidth - 2 * STAGE_PADDING);
  const innerHeight = Math.max(0, stageHeight - 2 * STAGE_PADDING);
  const sideways = rotation === 90 || rotation === 270;
  return {
    maxWidth: sideways ? innerHeight : innerWidth,
    maxHeight: sideways ? innerWidth : innerHeight,
    transform: `rotate(${rotation}deg) scale(${zoom})`,
  };
}

// Centred at zoom 1 and when turned; otherwise from the top left, scrolling when larger.
export function stageCentred(zoom: number, rotation: Rotation): boolean {
  return zoom === 1 || rotation !== 0;
}
