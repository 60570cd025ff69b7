import { currentPageIndex } from "../../base/pageIndex";

// The files through which the page and an outside agent chat, as the page reads and writes them. The agent
// writes its presence, its busy state and its own chat file; the page writes the user's chat file and the
// restart request. Reads that fail read as empty; nothing here throws on what the agent wrote.

export { currentPageIndex };

export const PRESENCE_FILE = "agent.online";
export const BUSY_FILE = "agent-busy.json";
export const RESTART_FILE = "agent-restart.json";
export const ONLINE_FOR_MS = 15_000;
export const LOST_AFTER_MS = 8_000;
export const QUIET_AFTER_MS = 45_000;
export const SELECTION_LIMIT = 2000;
export const SELECTION_CUT_MARK = "…（已截断）";

export const userChatFile = (sid: string) => `chat-user-${sid}.jsonl`;
export const agentChatFile = (sid: string) => `chat-agent-${sid}.jsonl`;

export interface ChatDeps {
  // The file's text; "" when it is missing. Rejects when it could not be read.
  readAppData: (name: string) => Promise<string>;
  writeAppData: (name: string, content: string) => Promise<void>;
  now: () => number;
  log?: (message: string, error?: unknown) => void;
}

export interface SelectionStyles {
  color: string;
  fontSize: string;
  fontWeight: string;
  lineHeight: string;
  textAlign: string;
  fontFamily: string;
  background: string;
  colorHex?: string;
  backgroundHex?: string;
  contrast?: string;
  contrastVerdict?: string;
  letterSpacing?: string;
}

export interface ChatAnnotation {
  quote: string;
  note: string;
  prefix: string;
  suffix: string;
  page: number | null;
}

export interface ChatContext {
  images?: string[];
  selection?: string;
  styles?: SelectionStyles;
  page?: number;
  annotations?: ChatAnnotation[];
}

export interface ChatMessage {
  role: "user" | "agent";
  at: string;
  text: string;
  file: string | null;
  context?: ChatContext;
  opened?: string;
  error?: string;
}

export interface Presence {
  online: boolean;
  name: string | null;
  restartedAt: string | null;
}

export type BusyStatus =
  | { kind: "idle" }
  | { kind: "lost" | "working"; elapsedMs: number; note: string | null; phase: string | null }
  | { kind: "quiet"; elapsedMs: number; quietMs: number; note: string | null; phase: string | null };

export interface PageContext {
  selection: string | null;
  page: number | null;
  styles: SelectionStyles | null;
}

function parseObject(text: string): Record<string, unknown> | null {
  if (!text.trim()) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const timeOf = (v: unknown): number | null => {
  if (typeof v !== "string") return null;
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : null;
};

export function presenceFrom(text: string, now: number): Presence {
  const j = parseObject(text);
  const at = j ? timeOf(j.at) : null;
  return {
    online: at !== null && now - at < ONLINE_FOR_MS,
    name: j ? str(j.name) : null,
    restartedAt: j ? str(j.restartedAt) : null,
  };
}

export function busyFrom(text: string, now: number, session?: string): BusyStatus {
  const j = parseObject(text);
  if (!j) return { kind: "idle" };
  if (session !== undefined && j.session !== session) return { kind: "idle" };
  const at = timeOf(j.at);
  if (at === null) return { kind: "idle" };
  const since = timeOf(j.since);
  const elapsedMs = since === null ? 0 : Math.max(0, now - since);
  const trimmed = typeof j.note === "string" ? j.note.trim() : "";
  const note = trimmed ? trimmed : null;
  const phase = str(j.phase);
  if (now - at > LOST_AFTER_MS) return { kind: "lost", elapsedMs, note, phase };
  const lastOutput = timeOf(j.lastOutput);
  if (lastOutput !== null && now - lastOutput > QUIET_AFTER_MS) {
    return { kind: "quiet", elapsedMs, quietMs: now - lastOutput, note, phase };
  }
  return { kind: "working", elapsedMs, note, phase };
}

export function elapsedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
}

// The lines of one chat file that are chat messages; a broken line (a half-written one, say) is dropped.
export function parseChatLines(text: string): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (const line of text.split("\n")) {
    const j = parseObject(line);
    if (!j || (j.role !== "user" && j.role !== "agent") || typeof j.at !== "string") continue;
    out.push({ ...j, text: typeof j.text === "string" ? j.text : "", file: str(j.file) } as ChatMessage);
  }
  return out;
}

// User lines first, then a stable sort by `at` as text, so that equal times keep the user's line first.
export function joinChat(user: ChatMessage[], agent: ChatMessage[]): ChatMessage[] {
  return [...user, ...agent]
    .map((m, i) => ({ m, i }))
    .sort((a, b) => (a.m.at < b.m.at ? -1 : a.m.at > b.m.at ? 1 : a.i - b.i))
    .map((x) => x.m);
}

// The context member carries only what it has; a message without any carries none.
export function chatMessageLine(message: ChatMessage): string {
  const { context, ...rest } = message;
  const kept: ChatContext = {};
  if (context) {
    if (context.images?.length) kept.images = context.images;
    if (context.selection) kept.selection = context.selection;
    if (context.styles) kept.styles = context.styles;
    if (typeof context.page === "number") kept.page = context.page;
    if (context.annotations?.length) kept.annotations = context.annotations;
  }
  return JSON.stringify(Object.keys(kept).length ? { ...rest, context: kept } : rest) + "\n";
}

export function newSessionId(date: Date, random: () => number = Math.random): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const day = `${String(date.getFullYear()).padStart(4, "0")}${two(date.getMonth() + 1)}${two(date.getDate())}`;
  const time = `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  let tail = "";
  for (let i = 0; i < 4; i++) tail += alphabet[Math.min(35, Math.floor(random() * 36))];
  return `${day}-${time}-${tail}`;
}

export class AgentChat {
  constructor(private readonly deps: ChatDeps) {}

  private async readOrEmpty(name: string): Promise<string> {
    try {
      return (await this.deps.readAppData(name)) ?? "";
    } catch {
      return "";
    }
  }

  private log(message: string, error?: unknown): void {
    (this.deps.log ?? ((m: string, e?: unknown) => console.error(m, e)))(message, error);
  }

  async readPresence(): Promise<Presence> {
    return presenceFrom(await this.readOrEmpty(PRESENCE_FILE), this.deps.now());
  }

  async readBusy(session?: string): Promise<BusyStatus> {
    return busyFrom(await this.readOrEmpty(BUSY_FILE), this.deps.now(), session);
  }

  async readChat(sid: string): Promise<ChatMessage[]> {
    const [user, agent] = await Promise.all([this.readOrEmpty(userChatFile(sid)), this.readOrEmpty(agentChatFile(sid))]);
    return joinChat(parseChatLines(user), parseChatLines(agent));
  }

  // The user's chat file only grows: a read that failed is not taken for an empty file, since writing
  // back from it would erase the session's earlier lines.
  async appendChat(sid: string, message: ChatMessage): Promise<boolean> {
    const name = userChatFile(sid);
    try {
      const before = (await this.deps.readAppData(name)) ?? "";
      const joined = before && !before.endsWith("\n") ? before + "\n" : before;
      await this.deps.writeAppData(name, joined + chatMessageLine(message));
      return true;
    } catch (error) {
      this.log("[agentChat] 写入失败", error);
      return false;
    }
  }

  async requestRestart(): Promise<boolean> {
    try {
      await this.deps.writeAppData(RESTART_FILE, JSON.stringify({ at: new Date(this.deps.now()).toISOString() }));
      return true;
    } catch (error) {
      this.log("[agentChat] 写重连请求失败", error);
      return false;
    }
  }
}

export function selectionText(selection: Selection | null): string | null {
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  const text = selection.toString().trim();
  if (!text) return null;
  return text.length > SELECTION_LIMIT ? text.slice(0, SELECTION_LIMIT) + SELECTION_CUT_MARK : text;
}

const RGBA = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/i;

function channels(color: string): { rgb: [number, number, number]; alpha: number } | null {
  const m = RGBA.exec(color.trim());
  if (!m) return null;
  const c = (s: string) => Math.min(255, Math.max(0, Math.round(parseFloat(s))));
  const alpha = m[4] === undefined ? 1 : m[4].endsWith("%") ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
  return { rgb: [c(m[1]), c(m[2]), c(m[3])], alpha };
}

export function colorHex(color: string): string | null {
  const c = channels(color);
  return c ? "#" + c.rgb.map((v) => v.toString(16).padStart(2, "0")).join("") : null;
}

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastOf(fg: string, bg: string): { contrast: string; contrastVerdict: string } | null {
  const a = channels(fg);
  const b = channels(bg);
  if (!a || !b) return null;
  const [l1, l2] = [luminance(a.rgb), luminance(b.rgb)];
  const ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
  const verdict = ratio >= 4.5 ? "达标(AA)" : ratio >= 3 ? "仅大字达标" : "不达标";
  return { contrast: ratio.toFixed(2), contrastVerdict: verdict };
}

function isPainted(background: string): boolean {
  if (!background || background === "transparent") return false;
  const c = channels(background);
  return !c || c.alpha > 0;
}

export function selectionStyles(selection: Selection | null): SelectionStyles | null {
  if (!selection || selection.rangeCount === 0) return null;
  const start = selection.getRangeAt(0).startContainer;
  const element = start.nodeType === 1 ? (start as Element) : start.parentElement;
  const view = element?.ownerDocument.defaultView;
  if (!element || !view) return null;
  const cs = view.getComputedStyle(element);
  let background = "rgb(255, 255, 255)";
  for (let e: Element | null = element; e; e = e.parentElement) {
    const bg = view.getComputedStyle(e).backgroundColor;
    if (isPainted(bg)) {
      background = bg;
      break;
    }
  }
  const family = (cs.fontFamily.split(",")[0] ?? "").trim().replace(/^["']|["']$/g, "");
  const styles: SelectionStyles = {
    color: cs.color,
    fontSize: cs.fontSize,
    fontWeight: cs.fontWeight,
    lineHeight: cs.lineHeight,
    textAlign: cs.textAlign,
    fontFamily: family,
    background,
  };
  const fgHex = colorHex(cs.color);
  const bgHex = colorHex(background);
  if (fgHex) styles.colorHex = fgHex;
  if (bgHex) styles.backgroundHex = bgHex;
  const contrast = contrastOf(cs.color, background);
  if (contrast) Object.assign(styles, contrast);
  if (cs.letterSpacing && cs.letterSpacing !== "normal") styles.letterSpacing = cs.letterSpacing;
  return styles;
}

export function pageContext(doc: Document = document): PageContext {
  const selection = doc.getSelection();
  const text = selectionText(selection);
  return { selection: text, page: currentPageIndex(doc), styles: text ? selectionStyles(selection) : null };
}
