// "app-request.json": the command-line tool's conversion and page-jump requests, and their answers in
// "app-result.json".

export const APP_REQUEST_FILE = "app-request.json";
export const APP_RESULT_FILE = "app-result.json";
export const APP_REQUEST_WINDOW_MS = 60_000;

export type AppRequest =
  | { op: "convert"; at: string; to: string; out: string; open: boolean; force: boolean }
  | { op: "goto"; at: string; page: number };

export interface AppResult {
  at: string;
  op: AppRequest["op"];
  ok: boolean;
  detail: string;
}

// An absolute path on any of the platforms the tool runs on: "/…", "C:\…" or "C:/…", "\\server\…".
export function isAbsoluteOut(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

export function parseAppRequest(text: string, lastAt: string | null, now = Date.now(), windowMs = APP_REQUEST_WINDOW_MS): AppRequest | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const o = raw as Record<string, unknown>;
  if (typeof o.at !== "string" || o.at === lastAt) return null;
  const t = Date.parse(o.at);
  if (!Number.isFinite(t) || Math.abs(now - t) > windowMs) return null;
  if (o.op === "convert") {
    if (typeof o.to !== "string" || typeof o.out !== "string") return null;
    const to = o.to.replace(/^\./, "").toLowerCase();
    if (to === "" || !isAbsoluteOut(o.out)) return null;
    return { op: "convert", at: o.at, to, out: o.out, open: o.open === true, force: o.force === true };
  }
  if (o.op === "goto") {
    if (typeof o.page !== "number" || !Number.isFinite(o.page) || o.page < 1) return null;
    return { op: "goto", at: o.at, page: Math.trunc(o.page) };
  }
  return null;
}

const PAGE_SELECTORS = [".pptx-preview-wrapper > *", ".docx-wrapper section.docx", ".pdf-page, .page"];

export function gotoPage(n: number, root: ParentNode = document): { ok: boolean; detail: string } {
  for (const selector of PAGE_SELECTORS) {
    const pages = Array.from(root.querySelectorAll<HTMLElement>(selector)).filter((el) => el.getBoundingClientRect().height > 0);
    if (pages.length === 0) continue;
    if (n > pages.length) return { ok: false, detail: `这个文件只有 ${pages.length} 页，跳不到第 ${n} 页` };
    pages[n - 1].scrollIntoView({ behavior: "smooth", block: "start" });
    return { ok: true, detail: `已跳到第 ${n} 页（共 ${pages.length} 页）` };
  }
  return { ok: false, detail: "当前画面没有分页（图片、3D、纯文本这类本来就没有页）" };
}

// What the save-as flow reports back: whether it wrote the file, and if not, why.
export interface SaveAsOutcome {
  written: boolean;
  error?: string;
}
export type SaveAsFormat = (to: string, out: string, open: boolean) => Promise<SaveAsOutcome>;

export const NO_DOCUMENT_TO_CONVERT = "Vesk 里还没打开文件——先 vesk open 一次再转";
export const NO_SAVE_AS_FLOW = "这个版本还不能另存为其他格式";

export interface AppRequestDeps {
  hasDocument: () => boolean;
  // The save-as flow, once it has connected.
  saveAsFormat: () => SaveAsFormat | null;
  // Whether `out` exists, and whether it is a regular file.
  statOut: (out: string) => Promise<"missing" | "file" | "other">;
  gotoPage: (n: number) => { ok: boolean; detail: string };
}

export async function answerAppRequest(request: AppRequest, deps: AppRequestDeps): Promise<AppResult> {
  const result = (ok: boolean, detail: string): AppResult => ({ at: request.at, op: request.op, ok, detail });
  try {
    if (request.op === "goto") {
      const r = deps.gotoPage(request.page);
      return result(r.ok, r.detail);
    }
    if (!deps.hasDocument()) return result(false, NO_DOCUMENT_TO_CONVERT);
    const saveAs = deps.saveAsFormat();
    if (!saveAs) return result(false, NO_SAVE_AS_FLOW);
    // An existing file is replaced only when the tool asked for it, and never one that is no plain file.
    const existing = await deps.statOut(request.out);
    if (existing === "other") return result(false, `${request.out} 不是普通文件，没有写入`);
    if (existing === "file" && !request.force) return result(false, `${request.out} 已存在，没有覆盖（要覆盖请加 --force）`);
    const outcome = await saveAs(request.to, request.out, request.open);
    if (!outcome.written) return result(false, outcome.error || `没有转成 ${request.to}：${request.out}`);
    return result(true, `已转成 ${request.to}：${request.out}`);
  } catch (err) {
    return result(false, err instanceof Error ? err.message : String(err));
  }
}

// Where the shell's save-as flow hands itself over, once it exists; until then a conversion is refused.
let connectedSaveAs: SaveAsFormat | null = null;
export function connectSaveAsFormat(run: SaveAsFormat | null): void {
  connectedSaveAs = run;
}
export function connectedSaveAsFormat(): SaveAsFormat | null {
  return connectedSaveAs;
}

// A save-as flow that reports its failures to the user rather than to its caller: `run` returns normally
// whether or not it wrote. What it did is read back from what it leaves: a loss confirmation waiting for the
// user, an error on the shell, and the output file on disk.
export interface ReportingSaveAs {
  run: (to: string, out: string, open: boolean) => Promise<void>;
  waitingForConfirmation: () => boolean;
  error: () => string | null;
  clearError: () => void;
  // Size and modification time of `out` (nanoseconds where known), or null when there is no such file.
  stat: (out: string) => Promise<{ size: number; mtime: number } | null>;
}

export function saveAsReportingOutcome(flow: ReportingSaveAs): SaveAsFormat {
  return async (to, out, open) => {
    const before = await flow.stat(out);
    flow.clearError();
    await flow.run(to, out, open);
    if (flow.waitingForConfirmation()) return { written: false, error: `转成 ${to} 会丢掉一些内容，需要在 Vesk 窗口里确认后再转` };
    const error = flow.error();
    if (error !== null) return { written: false, error };
    const after = await flow.stat(out);
    if (!after) return { written: false, error: `没有写出 ${out}` };
    if (before && after.size === before.size && after.mtime === before.mtime) return { written: false, error: `${out} 没有被改写` };
    return { written: true };
  };
}
