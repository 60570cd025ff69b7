// Tells every listener of a store; a listener that throws does not keep the others from hearing.
export function notifyAll(listeners: Set<() => void>): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      /* one listener's fault is not the others' */
    }
  }
}
