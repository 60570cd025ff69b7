// The start's background work (the update check, usage reports, the command-line tool's and the agent's
// polls, the default-apps note) is held while the files the program started with are being opened, so that
// the open's own commands and frames come first: on a busy machine two dozen answers queued ahead of
// `read_html_source` cost a cold open a good part of its time. Nothing is dropped; it all runs once the open
// has settled (the view reported ready or failed, or nothing was opened), or after HOLD_CAP_MS at the
// latest, so that an open that never reports cannot hold it for ever.
//
// The gate is open unless someone holds it: only the main window's entry does, and pages, tests and other
// windows run their work at once as before.

export const HOLD_CAP_MS = 6000;
const HIDDEN_FRAME_WAIT_MS = 250;
const SHOWN_FRAME_WAIT_MS = 2000;

interface GateDeps {
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (id: unknown) => void;
  // Calls `run` once the frame drawn now has gone out.
  afterFrame: (run: () => void) => void;
}

const browserDeps: GateDeps = {
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  afterFrame: (run) => {
    if (typeof requestAnimationFrame !== "function") {
      setTimeout(run, 0);
      return;
    }
    // The first callback runs before the frame is drawn, the second once it has gone out; a timer stands in
    // when frames stop (a hidden window draws none). A shown window only gets a late backstop: on a busy
    // machine its frames take longer than a short timer, which then let the held work in ahead of them.
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      run();
    };
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(once, 0)));
    setTimeout(once, document.visibilityState === "hidden" ? HIDDEN_FRAME_WAIT_MS : SHOWN_FRAME_WAIT_MS);
  },
};

export class StartGate {
  private held = false;
  private waiting = new Set<() => void>();
  private cap: unknown = null;
  private released = false;

  constructor(private readonly deps: GateDeps = browserDeps) {}

  // Holds the gate until `release` (or the cap). Only before the first release: a later hold does nothing.
  hold(): void {
    if (this.held || this.released) return;
    this.held = true;
    this.cap = this.deps.setTimer(() => this.release(), HOLD_CAP_MS);
  }

  // The open settled: what waited runs after the frame that shows it.
  release(): void {
    if (!this.held || this.released) return;
    this.released = true;
    this.deps.clearTimer(this.cap);
    this.deps.afterFrame(() => {
      this.held = false;
      const runs = [...this.waiting];
      this.waiting.clear();
      for (const run of runs) {
        try {
          run();
        } catch {
          // One job's fault is its own; the others still run.
        }
      }
    });
  }

  isHeld(): boolean {
    return this.held;
  }

  // Runs `run` now when the gate is open, else once it opens. The returned function drops it if it has not
  // run yet (an unmounted component's work).
  whenOpen(run: () => void): () => void {
    if (!this.held) {
      run();
      return () => {};
    }
    this.waiting.add(run);
    return () => void this.waiting.delete(run);
  }

  // The same, as a promise.
  opened(): Promise<void> {
    return new Promise((resolve) => void this.whenOpen(resolve));
  }
}

// The page's one gate.
export const startGate = new StartGate();
