import { cssColorVar } from "../../base/colors";
import { activeViewerControl, flattenModernColors, type ViewerControl } from "../../base/viewerControl";

// Screenshots for the outside agent: it writes "shot-request.json", the page renders the document (or the
// block around the selection) and rewrites "shot-latest.txt" with a JPEG data URL, or "ERROR: " and why.

export const SHOT_REQUEST_FILE = "shot-request.json";
export const SHOT_LATEST_FILE = "shot-latest.txt";
export const SHOT_POLL_MS = 1500;
export const SHOT_MAX_WIDTH = 1200;
export const SHOT_QUALITY = 0.82;
const SHOT_WINDOW_MS = 60_000;

export type ShotScope = "full" | "selection";

export function parseShotRequest(text: string, lastAt: string | null, now: number): { at: string; scope: ShotScope } | null {
  let j: unknown;
  try {
    j = JSON.parse(text);
  } catch {
    return null;
  }
  if (!j || typeof j !== "object") return null;
  const { at, scope } = j as Record<string, unknown>;
  if (typeof at !== "string" || at === lastAt) return null;
  const t = Date.parse(at);
  if (!Number.isFinite(t) || Math.abs(now - t) > SHOT_WINDOW_MS) return null;
  return { at, scope: scope === "full" ? "full" : "selection" };
}

function frameBody(root: Element): HTMLElement | null {
  for (const frame of Array.from(root.querySelectorAll("iframe"))) {
    try {
      const body = frame.contentDocument?.body;
      if (body && body.getBoundingClientRect().height > 0) return body;
    } catch {
      /* another origin's frame: nothing to take */
    }
  }
  return null;
}

export function shotTarget(scope: ShotScope, doc: Document = document): HTMLElement | null {
  const root = doc.getElementById("root") ?? doc.body;
  if (!root) return null;
  const body = frameBody(root);
  if (body) return body;
  if (scope === "full") return root;
  const selection = doc.getSelection();
  if (!selection || selection.rangeCount === 0) return root;
  const start = selection.getRangeAt(0).startContainer;
  for (let el: Element | null = start.nodeType === 1 ? (start as Element) : start.parentElement; el && el !== root; el = el.parentElement) {
    const box = el.getBoundingClientRect();
    if (box.width >= 120 && box.height >= 40) return el as HTMLElement;
  }
  return root;
}

function pageBackground(doc: Document): string {
  const dark = doc.documentElement.getAttribute("data-theme") === "dark";
  return cssColorVar("--bg", dark ? "#1a1a1a" : "#ffffff", doc);
}

// The target as a JPEG at most 1,200 px wide; elements of `leaveOut` (a selector) are not drawn.
export async function renderShot(target: HTMLElement, leaveOut?: string): Promise<string> {
  const { default: html2canvas } = await import("html2canvas");
  const width = target.getBoundingClientRect().width;
  const canvas = await html2canvas(target, {
    scale: width > SHOT_MAX_WIDTH ? SHOT_MAX_WIDTH / width : 1,
    backgroundColor: pageBackground(target.ownerDocument),
    useCORS: true,
    logging: false,
    ignoreElements: leaveOut ? (el) => el.matches(leaveOut) : undefined,
    onclone: (doc, clone) => flattenModernColors(doc, clone),
  });
  return canvas.toDataURL("image/jpeg", SHOT_QUALITY);
}

export async function captureForAgent(path: string, doc: Document = document): Promise<string> {
  const viewer = activeViewerControl(path);
  if (viewer) return viewer.capture();
  const target = shotTarget("full", doc);
  if (!target) throw new Error("nothing-to-capture");
  return renderShot(target, ".vesk-agent-panel");
}

export interface ShotDeps {
  readAppData: (name: string) => Promise<string>;
  writeAppData: (name: string, content: string) => Promise<void>;
  now: () => number;
  currentPath: () => string | null;
  viewer?: (path: string) => ViewerControl | null;
  target?: (scope: ShotScope) => HTMLElement | null;
  render?: (target: HTMLElement) => Promise<string>;
}

export class ShotPoll {
  private lastAt: string | null = null;

  constructor(private readonly deps: ShotDeps) {}

  async poll(): Promise<void> {
    let text: string;
    try {
      text = await this.deps.readAppData(SHOT_REQUEST_FILE);
    } catch {
      return;
    }
    const request = parseShotRequest(text, this.lastAt, this.deps.now());
    if (!request) return;
    // Remembered before rendering, so a poll that overlaps a slow render leaves this request alone.
    this.lastAt = request.at;
    const target = (this.deps.target ?? shotTarget)(request.scope);
    if (!target) return;
    let answer: string;
    try {
      const path = this.deps.currentPath();
      const viewer = path ? (this.deps.viewer ?? activeViewerControl)(path) : null;
      answer = viewer ? await viewer.capture() : await (this.deps.render ?? renderShot)(target);
    } catch (error) {
      answer = `ERROR: ${String(error)}`;
    }
    await this.deps.writeAppData(SHOT_LATEST_FILE, answer).catch(() => {});
  }
}
