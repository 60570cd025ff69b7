// Caret and scroll positions per document, for the life of the page, shared by every editor instance.

export interface RememberedPosition {
  anchor: number;
  head: number;
  scrollTop: number;
  writing: boolean;
}

const LIMIT = 200;
const positions = new Map<string, RememberedPosition>();

export function rememberPosition(key: string, position: RememberedPosition): void {
  positions.delete(key);
  positions.set(key, position);
  if (positions.size > LIMIT) positions.delete(positions.keys().next().value as string);
}

export function rememberedPosition(key: string): RememberedPosition | undefined {
  return positions.get(key);
}

export function forgetAllPositions(): void {
  positions.clear();
}

export function clampPosition(value: unknown, size: number): number {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return Math.min(Math.max(n, 0), size);
}
