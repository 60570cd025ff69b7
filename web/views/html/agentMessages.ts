// What the frame agent may say to the view. The agent runs in the page's realm, where the page's scripts
// can reach its port, so every message is checked here and anything else is dropped; no message opens a
// dialog, saves or runs a command (those follow the user's clicks in the view only).

export type AgentMessage =
  | { type: "ready"; deck: boolean }
  | { type: "dirty" }
  | { type: "state"; slideIndex: number }
  | { type: "state"; scrollRatio: number }
  | { type: "html"; id: number; html: string }
  | { type: "selection"; rect: FrameRect | null }
  | { type: "image"; rect: FrameRect | null }
  | { type: "brush"; holding: boolean }
  | { type: "audit"; brokenImages: number; styleSheets: number; scripts: number };

// A rectangle in the frame's viewport, in CSS pixels.
export interface FrameRect {
  top: number;
  left: number;
  width: number;
  height: number;
}

const LIMIT = 1e6;

function checkRect(v: unknown): FrameRect | null | undefined {
  if (v === null) return null;
  if (!v || typeof v !== "object" || Array.isArray(v)) return undefined;
  const r = v as Record<string, unknown>;
  const keys = ["top", "left", "width", "height"];
  if (Object.keys(r).length !== 4 || !keys.every((k) => typeof r[k] === "number" && Math.abs(r[k] as number) <= LIMIT)) return undefined;
  if ((r.width as number) < 0 || (r.height as number) < 0) return undefined;
  return { top: r.top as number, left: r.left as number, width: r.width as number, height: r.height as number };
}

// The saved page is held in memory and written as text; a bigger answer is refused.
export const MAX_HTML_CHARS = 256 * 1024 * 1024;

export function checkAgentMessage(data: unknown): AgentMessage | null {
  if (!data || typeof data !== "object" || Array.isArray(data)) return null;
  const m = data as Record<string, unknown>;
  const keys = Object.keys(m);
  const only = (...allowed: string[]) => keys.every((k) => allowed.includes(k));
  switch (m.type) {
    case "ready":
      return only("type", "deck") && typeof m.deck === "boolean" ? { type: "ready", deck: m.deck } : null;
    case "dirty":
      return only("type") ? { type: "dirty" } : null;
    case "state":
      if (only("type", "slideIndex") && Number.isInteger(m.slideIndex) && (m.slideIndex as number) >= 0 && (m.slideIndex as number) < 100000) {
        return { type: "state", slideIndex: m.slideIndex as number };
      }
      if (only("type", "scrollRatio") && typeof m.scrollRatio === "number" && m.scrollRatio >= 0 && m.scrollRatio <= 1) {
        return { type: "state", scrollRatio: m.scrollRatio };
      }
      return null;
    case "html":
      return only("type", "id", "html") && Number.isInteger(m.id) && typeof m.html === "string" && m.html.length <= MAX_HTML_CHARS
        ? { type: "html", id: m.id as number, html: m.html }
        : null;
    case "selection":
    case "image": {
      const rect = only("type", "rect") ? checkRect(m.rect) : undefined;
      return rect === undefined ? null : { type: m.type, rect };
    }
    case "audit": {
      const counts = ["brokenImages", "styleSheets", "scripts"];
      const ok = only("type", ...counts) && counts.every((k) => Number.isInteger(m[k]) && (m[k] as number) >= 0 && (m[k] as number) <= LIMIT);
      return ok ? { type: "audit", brokenImages: m.brokenImages as number, styleSheets: m.styleSheets as number, scripts: m.scripts as number } : null;
    }
    case "brush":
      return only("type", "holding") && typeof m.holding === "boolean" ? { type: "brush", holding: m.holding } : null;
    default:
      return null;
  }
}
