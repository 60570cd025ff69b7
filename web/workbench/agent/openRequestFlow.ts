import {
  LEGACY_REQUEST_FILE,
  makeOpenResult,
  OPEN_FAILURES,
  openRequestFileName,
  openResultFileName,
  parseOpenRequest,
  parseOpenResult,
  READY_REPORTING_KINDS,
  type OpenFailureCode,
  type OpenRequest,
  type OpenStatus,
} from "./openRequests";

// The page's side of the open requests: every 500 ms it lists the request files, opens the newest valid
// request through the shell's open function and answers every request exactly once, when the view reports
// that it shows the bytes on disk, or earlier with a conflict or a failure.

export const OPEN_POLL_MS = 500;
export const ACCEPT_WINDOW_MS = 120_000;
// A result that cannot be published is tried again by later cycles, but not for ever.
export const MAX_PUBLISH_ATTEMPTS = 3;

export interface RequestFile {
  name: string;
  content: string;
}

export interface OpenDocumentView {
  path: string;
  kind: string;
  revision?: { documentId: string; fingerprint: string; generation: number; requestId: string };
}

export interface OpenFlowDeps {
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  // The shell's open function; it reports its failures through `openError`.
  open: (path: string, options: { via: "cli"; forceReload: true; requestId?: string }) => Promise<void>;
  // The shell's current open token.
  currentToken: () => string | null;
  currentDocument: () => OpenDocumentView | null;
  // The error the last open left, if any.
  openError: () => string | null;
  documentIdFor: (path: string) => string;
  hasUnsavedWork: () => boolean;
  conflictActive: () => boolean;
  // Whether a view of the registry takes the current document at all.
  viewTakesDocument: () => boolean;
  // The fingerprint the open would compute for the file now.
  recheck: (doc: OpenDocumentView) => Promise<string>;
  now: () => number;
}

interface RequestState {
  payload: string;
  state: "inflight" | "settling" | "terminal";
}

const payloadOf = (r: Pick<OpenRequest, "path" | "at">) => `${r.path}\n${r.at}`;

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export const MAX_REASON_CHARS = 4000;

function clip(text: string | undefined): string | undefined {
  return text !== undefined && text.length > MAX_REASON_CHARS ? text.slice(0, MAX_REASON_CHARS) + "…" : text;
}

export class OpenRequestFlow {
  private readonly states = new Map<string, RequestState>();
  private readonly publishFailures = new Map<string, number>();
  private pending: OpenRequest | null = null;
  private lastLegacy: string | null = null;
  private queue: Promise<void> = Promise.resolve();
  private alive = true;

  constructor(private readonly deps: OpenFlowDeps) {}

  stop(): void {
    this.alive = false;
  }

  get pendingRequest(): OpenRequest | null {
    return this.pending;
  }

  // Resolves once every answer queued so far has been written.
  settled(): Promise<void> {
    return this.queue;
  }

  async poll(): Promise<void> {
    const { invoke } = this.deps;
    const now = this.deps.now();
    const [files, legacyText] = await Promise.all([
      invoke<RequestFile[]>("list_open_request_files").then((v) => (Array.isArray(v) ? v : []), () => [] as RequestFile[]),
      invoke<string>("read_app_data", { name: LEGACY_REQUEST_FILE }).then((v) => (typeof v === "string" ? v : ""), () => ""),
    ]);
    if (!this.alive) return;

    const candidates: OpenRequest[] = [];
    const filesById = new Map<string, string[]>();
    for (const file of files) {
      const request = parseOpenRequest(file.content, null, now, ACCEPT_WINDOW_MS);
      if (!request || request.legacy) {
        void invoke("remove_open_request_file", { name: file.name }).catch(() => {});
        continue;
      }
      candidates.push(request);
      filesById.set(request.requestId, [...(filesById.get(request.requestId) ?? []), file.name]);
    }
    const legacy = legacyText ? parseOpenRequest(legacyText, this.lastLegacy, now, ACCEPT_WINDOW_MS) : null;
    if (legacy) {
      this.lastLegacy = legacy.requestId;
      candidates.push(legacy);
    }
    if (candidates.length === 0) return;

    const groups = new Map<string, OpenRequest[]>();
    for (const c of candidates) groups.set(c.requestId, [...(groups.get(c.requestId) ?? []), c]);
    const accepted: OpenRequest[] = [];
    for (const [id, members] of groups) {
      const payloads = new Set(members.map(payloadOf));
      const latest = members.reduce((a, b) => (Date.parse(b.at) > Date.parse(a.at) ? b : a));
      const known = this.states.get(id);
      if (known) {
        if (!payloads.has(known.payload) || payloads.size > 1) this.answer(latest, "failed", { code: "id-collision" });
        continue;
      }
      if (!latest.legacy) {
        const published = await invoke<string>("read_app_data", { name: openResultFileName(id) }).then((v) => (typeof v === "string" ? v : ""), () => "");
        if (!this.alive) return;
        if (published && parseOpenResult(published, latest)) {
          this.states.set(id, { payload: payloadOf(latest), state: "terminal" });
          for (const name of filesById.get(id) ?? []) void invoke("remove_open_request_file", { name }).catch(() => {});
          continue;
        }
        // Another cycle may have taken the request up while this one waited for the disk.
        if (this.states.has(id)) continue;
      }
      if (payloads.size > 1) {
        this.states.set(id, { payload: payloadOf(latest), state: "inflight" });
        this.answer(latest, "failed", { code: "id-collision" });
        continue;
      }
      accepted.push(latest);
    }
    if (accepted.length === 0) return;

    accepted.sort((a, b) => Date.parse(a.at) - Date.parse(b.at) || a.requestId.localeCompare(b.requestId));
    const plain = accepted.filter((r) => !r.legacy);
    const chosen = plain.length > 0 ? plain[plain.length - 1] : accepted[accepted.length - 1];
    if (chosen.legacy) {
      await this.deps.open(chosen.path, { via: "cli", forceReload: true }).catch(() => {});
      return;
    }

    for (const r of plain) {
      this.states.set(r.requestId, { payload: payloadOf(r), state: "inflight" });
      if (r !== chosen) this.answer(r, "failed", { code: "superseded" });
    }
    if (this.pending && this.pending.requestId !== chosen.requestId) this.answer(this.pending, "failed", { code: "superseded" });
    this.pending = chosen;

    // Only a file the readers can open is handed to the open function: an absolute path to a file, not a
    // folder.
    const refusal = await this.refusePath(chosen.path);
    if (refusal !== null) {
      this.answer(chosen, "failed", { code: "open-failed", reason: refusal });
      return;
    }

    await this.deps.open(chosen.path, { via: "cli", forceReload: true, requestId: chosen.requestId }).catch(() => {});
    if (!this.alive || this.deps.currentToken() !== chosen.requestId || this.pending !== chosen) return;

    const doc = this.deps.currentDocument();
    const rev = doc?.revision;
    if (rev && rev.documentId === this.deps.documentIdFor(chosen.path) && this.deps.hasUnsavedWork()) {
      const code = this.deps.conflictActive() ? "dirty-external-change" : "local-draft-active";
      this.answer(chosen, "conflict", { code, documentId: rev.documentId, fingerprint: rev.fingerprint, generation: rev.generation });
      return;
    }
    if (!doc || !rev || rev.requestId !== chosen.requestId) {
      const error = this.deps.openError();
      if (error !== null) this.answer(chosen, "failed", { code: "open-failed", reason: error });
      else this.answer(chosen, "failed", { code: "read-failed" });
      return;
    }
    // A document no view takes would never report; it is answered now rather than never.
    if (!READY_REPORTING_KINDS.has(doc.kind) || !this.deps.viewTakesDocument()) {
      this.answer(chosen, "failed", { code: "viewer-ready-unsupported" });
    }
  }

  private async refusePath(path: string): Promise<string | null> {
    const text = "the requested path must be an absolute path to a regular file";
    if (!path.startsWith("/")) return text;
    try {
      if ((await this.deps.invoke<boolean>("is_directory", { path })) === true) return text;
      const stats = await this.deps.invoke<unknown[]>("stat_files", { paths: [path] });
      if (!Array.isArray(stats) || stats.length === 0) return "the requested file could not be found";
    } catch (err) {
      return errorText(err);
    }
    return null;
  }

  // The shown view rendered the document at `path` in its `generation`.
  async viewReady(path: string, generation: number): Promise<void> {
    const request = this.pending;
    if (!request || this.deps.currentToken() !== request.requestId) return;
    const doc = this.deps.currentDocument();
    const rev = doc?.revision;
    if (!doc || !rev || doc.path !== path || rev.requestId !== request.requestId || rev.generation !== generation) return;
    let fingerprint: string;
    try {
      fingerprint = await this.deps.recheck(doc);
    } catch {
      if (this.pending !== request || this.deps.currentToken() !== request.requestId) return;
      this.answer(request, "failed", { code: "ready-recheck-failed" });
      return;
    }
    if (this.pending !== request || this.deps.currentToken() !== request.requestId) return;
    if (fingerprint !== rev.fingerprint) {
      this.answer(request, "failed", { code: "source-changed-during-render" });
      return;
    }
    this.answer(request, "applied", { documentId: rev.documentId, fingerprint: rev.fingerprint, generation: rev.generation });
  }

  viewError(path: string, message: string): void {
    const request = this.pending;
    if (!request) return;
    const doc = this.deps.currentDocument();
    if (!doc || doc.path !== path || this.deps.currentToken() !== request.requestId) return;
    this.answer(request, "failed", { code: "render-failed", reason: message || "render failed" });
  }

  // The user closed the document or started a new one while a request was being served.
  documentDropped(): void {
    if (this.pending) this.answer(this.pending, "failed", { code: "open-cancelled" });
  }

  // One request's answer, as the shell gives it when the open fails or the document is dropped.
  answerOpenRequest(input: {
    request: OpenRequest;
    status: OpenStatus;
    code?: OpenFailureCode;
    reason?: string;
    documentId?: string;
    fingerprint?: string;
    generation?: number;
  }): void {
    const { request, status, ...fields } = input;
    this.answer(request, status, fields);
  }

  // Whether the request being served names the document at `path`.
  serves(path: string): boolean {
    return this.pending !== null && this.deps.documentIdFor(this.pending.path) === this.deps.documentIdFor(path);
  }

  answer(
    request: OpenRequest,
    status: OpenStatus,
    fields: { code?: OpenFailureCode; reason?: string; documentId?: string; fingerprint?: string; generation?: number },
  ): void {
    const id = request.requestId;
    const known = this.states.get(id);
    if (known && known.state !== "inflight") return;
    const entry: RequestState = { payload: known?.payload ?? payloadOf(request), state: "settling" };
    this.states.set(id, entry);
    const failure = fields.code ? OPEN_FAILURES[fields.code] : null;
    // A request stamped ahead of this clock is still answered: its answer is dated no earlier than it.
    const completed = Math.max(this.deps.now(), Date.parse(request.at));
    let text: string;
    try {
      const result = makeOpenResult({
        requestId: id,
        path: request.path,
        requestAt: request.at,
        status,
        completedAt: new Date(completed).toISOString(),
        documentId: fields.documentId,
        fingerprint: fields.fingerprint,
        generation: fields.generation,
        code: fields.code,
        // A view's or the open's own error text may be long; the result file holds at most 64 KiB.
        reason: clip(fields.reason ?? failure?.reason),
        retryable: failure ? failure.retryable : undefined,
      });
      text = JSON.stringify(result, null, 2);
    } catch {
      entry.state = "terminal";
      if (this.pending === request) this.pending = null;
      return;
    }
    this.queue = this.queue.then(async () => {
      try {
        await this.deps.invoke("write_open_result_file", { name: openResultFileName(id), content: text });
      } catch (err) {
        // A different answer already published stays the answer; there is nothing to try again.
        const taken = errorText(err) === "OPEN_RESULT_TERMINAL_EXISTS";
        const attempts = (this.publishFailures.get(id) ?? 0) + 1;
        this.publishFailures.set(id, attempts);
        if (!taken && attempts < MAX_PUBLISH_ATTEMPTS) {
          this.states.delete(id);
          if (this.pending === request) this.pending = null;
          return;
        }
      }
      await this.deps.invoke("remove_open_request_file", { name: openRequestFileName(id) }).catch(() => {});
      if (this.pending === request) this.pending = null;
      entry.state = "terminal";
    });
  }
}
