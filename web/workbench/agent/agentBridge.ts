import type { Annotation } from "../../document/annotations";
import type { SelectionStyles } from "./agentChat";
import type { AgentCompose } from "./chatPanelModel";

// The page events between the main window and the agent window while the chat panel lives in the latter.
// Everything the panel needs of the document comes from the main window; what the user changes in the
// agent window (removed annotations, the draft when docking back) goes back the same way.

export const EV = {
  hello: "vesk-agent:hello",
  ctx: "vesk-agent:ctx",
  composeTaken: "vesk-agent:compose-taken",
  annSet: "vesk-agent:ann-set",
  selectionConsumed: "vesk-agent:selection-consumed",
  shotRequest: "vesk-agent:shot-request",
  shot: "vesk-agent:shot",
  dock: "vesk-agent:dock",
  closed: "vesk-agent:closed",
} as const;

export const HELLO_EVERY_MS = 500;
export const SHOT_TIMEOUT_MS = 20_000;

export interface AgentContext {
  currentFile: string | null;
  page: number | null;
  selection: string | null;
  styles: SelectionStyles | null;
  annotations: Annotation[];
  sid: string | null;
  compose?: AgentCompose | null;
}

export interface Bus {
  emit: (event: string, payload?: unknown) => Promise<void>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
}

export interface Store {
  annotationsFor: (path: string | null) => Annotation[];
  setAnnotations: (path: string, list: Annotation[]) => void;
  removeAnnotation: (path: string, id: string) => void;
  onAnnotationsChange: (listener: () => void) => () => void;
}

export interface Timers {
  every: (ms: number, run: () => void) => () => void;
  after: (ms: number, run: () => void) => () => void;
}

export const realTimers: Timers = {
  every: (ms, run) => {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
  after: (ms, run) => {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

const hasContent = (c: AgentCompose | null | undefined): c is AgentCompose => !!c && (c.draft !== "" || c.images.length > 0);

function listenAll(bus: Bus, handlers: Record<string, (payload: unknown) => void>, stops: (() => void)[], alive: () => boolean) {
  for (const [event, handler] of Object.entries(handlers)) {
    void bus.listen(event, handler).then(
      (stop) => (alive() ? stops.push(stop) : stop()),
      () => {},
    );
  }
}

export interface MainBridgeDeps {
  bus: Bus;
  store: Store;
  page: () => number | null;
  selection: () => { selection: string | null; styles: SelectionStyles | null };
  capture: (file: string | null) => Promise<string>;
  onDock: (sid: string | null, compose: AgentCompose | null) => void;
  onClosed: () => void;
}

// The main window's side, alive exactly as long as the panel is detached.
export class MainBridge {
  private selection: string | null;
  private styles: SelectionStyles | null;
  private compose: AgentCompose | null;
  private readonly detachedFile: string | null;
  private stops: (() => void)[] = [];
  private alive = true;

  constructor(
    private readonly deps: MainBridgeDeps,
    private file: string | null,
    private sid: string | null,
    compose: AgentCompose | null,
  ) {
    const now = deps.selection();
    this.selection = now.selection;
    this.styles = now.styles;
    this.compose = compose;
    this.detachedFile = file;
  }

  start(): void {
    this.alive = true;
    const { bus, store } = this.deps;
    listenAll(
      bus,
      {
        [EV.hello]: () => this.sendContext(true),
        [EV.composeTaken]: () => (this.compose = null),
        [EV.annSet]: (p) => {
          const { file, ids } = (p ?? {}) as { file?: unknown; ids?: unknown };
          if (typeof file !== "string" || !Array.isArray(ids)) return;
          for (const a of store.annotationsFor(file)) if (!ids.includes(a.id)) store.removeAnnotation(file, a.id);
        },
        [EV.shotRequest]: (p) => {
          const id = (p as { id?: unknown } | null)?.id;
          if (typeof id !== "string") return;
          this.deps.capture(this.file).then(
            (dataUri) => void bus.emit(EV.shot, { id, dataUri }).catch(() => {}),
            (err) => void bus.emit(EV.shot, { id, error: String(err instanceof Error ? err.message : err) }).catch(() => {}),
          );
        },
        [EV.dock]: (p) => {
          const d = (p ?? {}) as { sid?: unknown; compose?: unknown };
          this.deps.onDock(typeof d.sid === "string" ? d.sid : null, (d.compose as AgentCompose | undefined) ?? null);
        },
        [EV.closed]: () => this.deps.onClosed(),
      },
      this.stops,
      () => this.alive,
    );
    this.stops.push(store.onAnnotationsChange(() => this.sendContext(false)));
    this.sendContext(false);
  }

  stop(): void {
    this.alive = false;
    this.stops.forEach((s) => s());
    this.stops = [];
  }

  setSid(sid: string | null): void {
    this.sid = sid;
  }

  sendContext(withCompose: boolean): void {
    const ctx: AgentContext = {
      currentFile: this.file,
      page: this.deps.page(),
      selection: this.selection,
      styles: this.styles,
      annotations: this.deps.store.annotationsFor(this.file),
      sid: this.sid,
    };
    if (withCompose) ctx.compose = this.compose;
    void this.deps.bus.emit(EV.ctx, ctx).catch(() => {});
  }

  selectionChanged(): void {
    const now = this.deps.selection();
    if (!now.selection || now.selection === this.selection) return;
    this.selection = now.selection;
    this.styles = now.styles;
    this.sendContext(false);
  }

  selectionConsumed(text: string): void {
    if (this.selection !== null && this.selection.trim() === text) {
      this.selection = null;
      this.styles = null;
    }
    void this.deps.bus.emit(EV.selectionConsumed, text).catch(() => {});
  }

  fileChanged(file: string | null): void {
    if (file === this.file) return;
    this.file = file;
    if (file !== this.detachedFile) this.compose = null;
    this.selection = null;
    this.styles = null;
    this.sendContext(false);
  }
}

export interface AgentSideDeps {
  bus: Bus;
  store: Store;
  timers: Timers;
  closeWindow: () => Promise<void>;
  // Window events inside the agent window's own page.
  dispatch: (event: "vesk:remote-selection" | "vesk:selection-consumed", detail: unknown) => void;
  shotId: () => string;
}

export interface AgentSideState {
  ctx: AgentContext | null;
  sid: string | null;
  compose: AgentCompose | null;
}

// The agent window's side: waits for the main window's context, mirrors its annotations, hands the draft
// back when docking.
export class AgentSide {
  private state: AgentSideState = { ctx: null, sid: null, compose: null };
  private composeTaken = false;
  private mirrored: string | null = null;
  private mirroring = false;
  private readonly listeners = new Set<() => void>();
  private stops: (() => void)[] = [];
  private alive = true;
  latestSid: string | null = null;
  latestCompose: AgentCompose | null = null;

  constructor(private readonly deps: AgentSideDeps) {}

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly getState = () => this.state;

  start(): void {
    this.alive = true;
    const { bus, store, timers } = this.deps;
    listenAll(
      bus,
      {
        [EV.ctx]: (p) => this.accept(p as AgentContext),
        [EV.selectionConsumed]: (p) => this.deps.dispatch("vesk:selection-consumed", String(p ?? "")),
      },
      this.stops,
      () => this.alive,
    );
    const hello = () => void bus.emit(EV.hello).catch(() => {});
    hello();
    const stopHello = timers.every(HELLO_EVERY_MS, () => (this.state.ctx ? stopHello() : hello()));
    this.stops.push(stopHello);
    this.stops.push(
      store.onAnnotationsChange(() => {
        if (this.mirroring || this.mirrored === null) return;
        const ids = store.annotationsFor(this.mirrored).map((a) => a.id);
        void bus.emit(EV.annSet, { file: this.mirrored, ids }).catch(() => {});
      }),
    );
  }

  stop(): void {
    this.alive = false;
    this.stops.forEach((s) => s());
    this.stops = [];
  }

  private accept(ctx: AgentContext | null): void {
    if (!ctx || typeof ctx !== "object") return;
    const withCompose = Object.prototype.hasOwnProperty.call(ctx, "compose");
    if (!withCompose && !this.composeTaken) return;
    const { store } = this.deps;
    this.mirroring = true;
    try {
      if (this.mirrored !== null && this.mirrored !== ctx.currentFile) store.setAnnotations(this.mirrored, []);
      if (ctx.currentFile) store.setAnnotations(ctx.currentFile, Array.isArray(ctx.annotations) ? ctx.annotations : []);
    } finally {
      this.mirroring = false;
    }
    this.mirrored = ctx.currentFile ?? null;
    const next: AgentSideState = { ...this.state, ctx };
    if (next.sid === null && ctx.sid) next.sid = ctx.sid;
    if (withCompose && !this.composeTaken) {
      this.composeTaken = true;
      if (hasContent(ctx.compose)) next.compose = ctx.compose;
      void this.deps.bus.emit(EV.composeTaken).catch(() => {});
    }
    this.state = next;
    this.listeners.forEach((l) => l());
    if (ctx.selection && !(ctx.annotations ?? []).some((a) => a.quote === ctx.selection)) {
      this.deps.dispatch("vesk:remote-selection", { selection: ctx.selection, styles: ctx.styles });
    }
  }

  close(): void {
    void this.deps.closeWindow().catch(() => {});
  }

  async dock(): Promise<void> {
    const compose = hasContent(this.latestCompose) ? this.latestCompose : null;
    try {
      await this.deps.bus.emit(EV.dock, { sid: this.latestSid ?? this.state.sid, compose });
    } catch {
      return;
    }
    await this.deps.closeWindow().catch(() => {});
  }

  capture(): Promise<string> {
    const { bus, timers } = this.deps;
    const id = this.deps.shotId();
    return new Promise((resolve, reject) => {
      let stopListen: (() => void) | null = null;
      let done = false;
      const finish = () => {
        done = true;
        stopTimer();
        stopListen?.();
      };
      const stopTimer = timers.after(SHOT_TIMEOUT_MS, () => {
        if (done) return;
        finish();
        reject(new Error("shot-timeout"));
      });
      void bus
        .listen(EV.shot, (p) => {
          const shot = (p ?? {}) as { id?: unknown; dataUri?: unknown; error?: unknown };
          if (done || shot.id !== id) return;
          finish();
          if (typeof shot.dataUri === "string") resolve(shot.dataUri);
          else reject(new Error(typeof shot.error === "string" ? shot.error : "shot-failed"));
        })
        .then((stop) => {
          if (done) return stop();
          stopListen = stop;
          void bus.emit(EV.shotRequest, { id }).catch(() => {});
        });
    });
  }
}

export function newShotId(now: number = Date.now(), random: () => number = Math.random): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  let tail = "";
  for (let i = 0; i < 6; i++) tail += alphabet[Math.min(35, Math.floor(random() * 36))];
  return `${now}-${tail}`;
}
