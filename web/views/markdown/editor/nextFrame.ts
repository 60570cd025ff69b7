// Runs `fn` at the next animation frame, or after a frame's time where there are none (tests without a
// renderer). Callbacks asked for in one turn run in the order they were asked for.
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
}
