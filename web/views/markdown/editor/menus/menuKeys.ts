// Keyboard movement inside the editor's menus: arrows wrap around, Tab leaves the menu at either end.

/** The index to focus after `key` (with `shift` for Shift+Tab), or -1 to leave the menu. */
export function menuKeyIndex(current: number, key: string, count: number, shift = false): number {
  if (count <= 0) return -1;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  const backwards = key === "ArrowUp" || key === "ArrowLeft" || (key === "Tab" && shift);
  const has = Number.isInteger(current) && current >= 0 && current < count;
  if (!has) return backwards ? count - 1 : 0;
  const next = current + (backwards ? -1 : 1);
  if (next >= 0 && next < count) return next;
  if (key === "Tab") return -1;
  return (next + count) % count;
}

/** The slash menu's own stepping: clamped to the results, no wrap. */
export function slashMenuIndex(current: number, key: string, count: number): number {
  if (count <= 0) return 0;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  const at = Math.min(Math.max(0, current), count - 1);
  if (key === "ArrowUp") return Math.max(0, at - 1);
  if (key === "ArrowDown") return Math.min(count - 1, at + 1);
  return at;
}
