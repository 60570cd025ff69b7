import { annotationsForAgent, type Annotation } from "../../document/annotations";
import {
  type BusyStatus,
  type ChatAnnotation,
  type ChatContext,
  type ChatMessage,
  type PageContext,
  type Presence,
  type SelectionStyles,
} from "./agentChat";

// The chat panel's state and rules, apart from React and timers: the component calls `pollChat` every
// 400 ms and `pollBusy` every second, and everything else on the user's actions. The clock and every file
// or command go through `PanelDeps`, so the rules are tested with a clock of the test's own.

export const CHAT_POLL_MS = 400;
export const BUSY_POLL_MS = 1000;
export const WAIT_LIMIT_MS = 20_000;
export const RECONNECT_CHECK_MS = 5000;
export const MAX_IMAGES = 4;

export interface ComposeImage {
  id: string;
  dataUri: string;
}

export interface AgentCompose {
  draft: string;
  images: ComposeImage[];
}

export type NoticeKey =
  | "agentImageSaveFailed"
  | "agentShotFailed"
  | "agentReconnecting"
  | "agentReconnected"
  | "agentReconnectNoAgent"
  | "agentCopyConnectDone"
  | "agentSendFailed";

export interface PanelState {
  sid: string;
  online: boolean;
  messages: ChatMessage[];
  busy: BusyStatus;
  // The send time while waiting for the agent to pick the message up.
  waitingSince: number | null;
  waitedMs: number;
  draft: string;
  images: ComposeImage[];
  selection: string | null;
  styles: SelectionStyles | null;
  notice: NoticeKey | null;
  sending: boolean;
}

export interface PanelDeps {
  now: () => number;
  newSid: () => string;
  readPresence: () => Promise<Presence>;
  readChat: (sid: string) => Promise<ChatMessage[]>;
  readBusy: (sid: string) => Promise<BusyStatus>;
  appendChat: (sid: string, message: ChatMessage) => Promise<boolean>;
  requestRestart: () => Promise<boolean>;
  // The stored file's path, for the base64 part of an attached image's data URL.
  saveImage: (base64: string) => Promise<string>;
  annotations: (file: string | null) => Annotation[];
  clearAnnotations: (file: string) => void;
  later: (ms: number, run: () => void) => void;
}

export interface PanelInit {
  initialSid?: string | null;
  pageCtx: PageContext;
  initialCompose?: AgentCompose | null;
  currentFile: string | null;
}

const KEPT_IMAGE = /^data:image\/(png|jpeg|webp|gif);base64,/i;

// A pasted image in one of these forms is attached as it is; any other is re-encoded as PNG first.
export function keepsImageAsIs(dataUri: string): boolean {
  return KEPT_IMAGE.test(dataUri);
}

export function isBase64ImageDataUrl(dataUri: unknown): dataUri is string {
  return typeof dataUri === "string" && /^data:image\/[\w.+-]+;base64,[A-Za-z0-9+/]+=*$/.test(dataUri);
}

export function base64Part(dataUri: string): string {
  const comma = dataUri.indexOf(",");
  return comma < 0 ? "" : dataUri.slice(comma + 1);
}

const slash = (p: string) => p.replace(/\\/g, "/").toLowerCase();

// A document the agent opened (or named) keeps the conversation when it becomes the current one.
export function agentReferred(messages: ChatMessage[], file: string): boolean {
  const target = slash(file);
  return messages.some(
    (m) => m.role === "agent" && ((m.opened !== undefined && slash(m.opened) === target) || slash(m.text).includes(target)),
  );
}

export const agentCount = (messages: ChatMessage[]) => messages.filter((m) => m.role === "agent").length;

export type DotTone = "accent" | "warning" | "muted";

export interface Activity {
  // The line with the three dots under the messages.
  line: "agentBusyWaiting" | "agentBusyTool" | "agentBusyResponding" | "agentBusyThinking" | null;
  // The status bar above the composer.
  bar: { tone: DotTone; pulse: boolean; text: string; elapsedMs: number } | null;
}

const phaseKey = (phase: string | null) =>
  phase === "tool" ? "agentBusyTool" : phase === "responding" ? "agentBusyResponding" : "agentBusyThinking";

export function activityOf(waitingSince: number | null, busy: BusyStatus, now: number): Activity {
  const waiting = waitingSince !== null;
  let line: Activity["line"] = null;
  if (waiting || busy.kind === "working" || busy.kind === "quiet") {
    line = busy.kind === "idle" || busy.kind === "lost" ? "agentBusyWaiting" : phaseKey(busy.phase);
  }
  if (!waiting && busy.kind === "idle") return { line, bar: null };
  const tone: DotTone = waiting || busy.kind === "working" ? "accent" : busy.kind === "quiet" ? "warning" : "muted";
  let text: string;
  if (busy.kind === "quiet") text = "agentBusyQuiet";
  else if (busy.kind === "lost") text = "agentBusyLost";
  else if (busy.kind === "working") text = phaseKey(busy.phase);
  else text = "agentBusyWaiting";
  const elapsedMs = waiting ? Math.max(0, now - waitingSince) : busy.kind === "idle" ? 0 : busy.elapsedMs;
  return { line, bar: { tone, pulse: busy.kind !== "lost", text, elapsedMs } };
}

let imageCounter = 0;
export const newImageId = () => `img${Date.now().toString(36)}${(imageCounter++).toString(36)}`;

export class ChatPanelModel {
  private state: PanelState;
  private readonly listeners = new Set<() => void>();
  private messagesJson = "[]";
  private agentsAtSend = 0;
  private file: string | null;
  private page: number | null;
  private pollTurn = 0;
  private shownTurn = 0;

  constructor(
    private readonly deps: PanelDeps,
    init: PanelInit,
  ) {
    const compose = init.initialCompose ?? { draft: "", images: [] };
    this.file = init.currentFile;
    this.page = init.pageCtx.page;
    this.state = {
      sid: init.initialSid || deps.newSid(),
      online: false,
      messages: [],
      busy: { kind: "idle" },
      waitingSince: null,
      waitedMs: 0,
      draft: compose.draft,
      images: compose.images.slice(0, MAX_IMAGES),
      selection: init.pageCtx.selection,
      styles: init.pageCtx.styles,
      notice: null,
      sending: false,
    };
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  readonly getState = () => this.state;

  private set(patch: Partial<PanelState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((l) => l());
  }

  private stopWaiting(): Partial<PanelState> {
    return { waitingSince: null, waitedMs: 0 };
  }

  async pollChat(): Promise<void> {
    const sid = this.state.sid;
    const turn = ++this.pollTurn;
    const [presence, messages] = await Promise.all([this.deps.readPresence(), this.deps.readChat(sid)]);
    // An answer for a session that has since been left, or older than one already shown, is not shown;
    // reads slower than the poll still get through.
    if (sid !== this.state.sid || turn < this.shownTurn) return;
    this.shownTurn = turn;
    const patch: Partial<PanelState> = {};
    if (presence.online !== this.state.online) patch.online = presence.online;
    const json = JSON.stringify(messages);
    if (json !== this.messagesJson) {
      this.messagesJson = json;
      patch.messages = messages;
      if (this.state.waitingSince !== null && agentCount(messages) > this.agentsAtSend) Object.assign(patch, this.stopWaiting());
    }
    if (Object.keys(patch).length) this.set(patch);
  }

  async pollBusy(): Promise<void> {
    const sid = this.state.sid;
    const busy = await this.deps.readBusy(sid);
    if (sid !== this.state.sid) return;
    const patch: Partial<PanelState> = { busy };
    const since = this.state.waitingSince;
    if (busy.kind !== "idle") Object.assign(patch, this.stopWaiting());
    else if (since !== null) {
      const waited = this.deps.now() - since;
      if (waited > WAIT_LIMIT_MS) Object.assign(patch, this.stopWaiting());
      else patch.waitedMs = waited;
    }
    this.set(patch);
  }

  setDraft(draft: string): void {
    this.set({ draft });
  }

  // False when the image was not attached (four are the most).
  attach(dataUri: string): boolean {
    if (this.state.images.length >= MAX_IMAGES) return false;
    this.set({ images: [...this.state.images, { id: newImageId(), dataUri }] });
    return true;
  }

  removeImage(id: string): void {
    this.set({ images: this.state.images.filter((i) => i.id !== id) });
  }

  showNotice(notice: NoticeKey | null): void {
    this.set({ notice });
  }

  setSelection(selection: string | null, styles: SelectionStyles | null): void {
    this.set({ selection: selection || null, styles: selection ? styles : null });
  }

  dropSelection(): void {
    this.set({ selection: null, styles: null });
  }

  // The main window used this text up (copied it, say): it no longer goes along.
  selectionConsumed(text: string): void {
    if (this.state.selection !== null && this.state.selection === text.trim()) this.dropSelection();
  }

  // A selection that has become an annotation travels as the annotation.
  annotationsChanged(): void {
    const sel = this.state.selection;
    if (sel !== null && this.deps.annotations(this.file).some((a) => a.quote === sel)) this.dropSelection();
  }

  setPage(page: number | null): void {
    this.page = page;
  }

  currentFileChanged(file: string | null): void {
    if (file === this.file) return;
    this.file = file;
    if (file !== null && agentReferred(this.state.messages, file)) return;
    this.messagesJson = "[]";
    this.agentsAtSend = 0;
    this.set({
      sid: this.deps.newSid(),
      messages: [],
      draft: "",
      images: [],
      busy: { kind: "idle" },
      ...this.stopWaiting(),
    });
  }

  canSend(): boolean {
    const s = this.state;
    return !s.sending && (s.draft.trim() !== "" || s.images.length > 0);
  }

  // Sends the draft with its context. A message that cannot be written is not lost: the draft and the
  // images come back and the notice says so.
  async send(seeImagesText: string): Promise<boolean> {
    if (!this.canSend()) return false;
    const s = this.state;
    const draft = s.draft;
    const images = s.images;
    this.set({ sending: true });
    try {
      const text = draft.trim() || seeImagesText;
      const paths: string[] = [];
      let failed = false;
      for (const image of images) {
        try {
          paths.push(await this.deps.saveImage(base64Part(image.dataUri)));
        } catch {
          failed = true;
        }
      }
      if (failed) this.set({ notice: "agentImageSaveFailed" });
      if (images.length > 0 && paths.length === 0 && !draft.trim()) return false;
      const file = this.file;
      const annotations: ChatAnnotation[] = annotationsForAgent(this.deps.annotations(file));
      const context: ChatContext = {};
      if (paths.length) context.images = paths;
      if (this.state.selection) context.selection = this.state.selection;
      if (this.state.styles) context.styles = this.state.styles;
      if (this.page !== null) context.page = this.page;
      if (annotations.length) context.annotations = annotations;
      const message: ChatMessage = { role: "user", at: new Date(this.deps.now()).toISOString(), text, file };
      if (Object.keys(context).length) message.context = context;
      return await this.deliver(message, { draft, images, annotationsOf: annotations.length ? file : null });
    } finally {
      this.set({ sending: false });
    }
  }

  private async deliver(message: ChatMessage, undo: { draft: string; images: ComposeImage[]; annotationsOf: string | null } | null): Promise<boolean> {
    const sid = this.state.sid;
    const before = this.state.messages;
    this.agentsAtSend = agentCount(before);
    this.set({
      ...(undo ? { draft: "", images: [] } : {}),
      messages: [...before, message],
      waitingSince: this.deps.now(),
      waitedMs: 0,
    });
    if (await this.deps.appendChat(sid, message)) {
      if (undo?.annotationsOf) this.deps.clearAnnotations(undo.annotationsOf);
      return true;
    }
    // Not written: the shown list goes back to what the files hold, and the user gets the draft back.
    if (sid === this.state.sid) {
      this.set({
        messages: this.state.messages.filter((m) => m !== message),
        ...this.stopWaiting(),
        ...(undo && !this.state.draft && this.state.images.length === 0 ? { draft: undo.draft, images: undo.images } : {}),
        notice: "agentSendFailed",
      });
    }
    return false;
  }

  lastIsAgentError(): boolean {
    const last = this.state.messages[this.state.messages.length - 1];
    return !!last && last.role === "agent" && !!last.error;
  }

  async retry(): Promise<boolean> {
    const lastUser = [...this.state.messages].reverse().find((m) => m.role === "user");
    if (!lastUser || this.state.sending) return false;
    this.set({ notice: null });
    const copy: ChatMessage = { ...lastUser, at: new Date(this.deps.now()).toISOString(), file: this.file };
    return this.deliver(copy, null);
  }

  async reconnect(): Promise<void> {
    this.set({ notice: "agentReconnecting", ...this.stopWaiting() });
    await this.deps.requestRestart();
    this.deps.later(RECONNECT_CHECK_MS, () => {
      void this.deps.readPresence().then((p) => this.set({ notice: p.online ? "agentReconnected" : "agentReconnectNoAgent" }));
    });
  }
}

// Docked geometry, kept in local storage.
export const SIZE_KEY = "vesk.agentPanelSize";
export const POS_KEY = "vesk.agentPanelPos";
export const DEFAULT_SIZE = { width: 340, height: 420 };

export function clampSize(size: { width: number; height: number }, win: { width: number; height: number }) {
  const side = (v: number, min: number, max: number) => Math.round(Math.max(min, Math.min(max, v)));
  return { width: side(size.width, 300, win.width - 16), height: side(size.height, 320, win.height - 16) };
}

export function clampPos(pos: { x: number; y: number }, width: number, win: { width: number; height: number }) {
  return {
    x: Math.max(0, Math.min(win.width - width, pos.x)),
    y: Math.max(0, Math.min(win.height - 44, pos.y)),
  };
}

// The selection chip and the annotation list show the start of long texts.
export function shortQuote(text: string, length: number): string {
  return text.length > length ? text.slice(0, length) + "…" : text;
}
