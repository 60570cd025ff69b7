// The open-request and open-result files the command-line tool and the page exchange. Parsers answer a
// value or null and never throw; the result builder throws, since a result it refuses is a fault of ours.

export const REQUEST_ID = /^[A-Za-z0-9_-]{16,80}$/;
export const LEGACY_REQUEST_FILE = "open-request.json";
export const OPEN_REQUEST_WINDOW_MS = 60_000;

export interface OpenRequest {
  version: 1;
  requestId: string;
  path: string;
  at: string;
  legacy: boolean;
}

export type OpenStatus = "applied" | "conflict" | "failed";

export interface OpenResult {
  version: 1;
  requestId: string;
  path: string;
  requestAt: string;
  status: OpenStatus;
  completedAt: string;
  documentId?: string;
  fingerprint?: string;
  generation?: number;
  code?: string;
  reason?: string;
  retryable?: boolean;
}

export function isRequestId(id: unknown): id is string {
  return typeof id === "string" && REQUEST_ID.test(id);
}

export function openRequestFileName(id: string): string {
  if (!isRequestId(id)) throw new Error("invalid open requestId");
  return `open-request-${id}.json`;
}

export function openResultFileName(id: string): string {
  if (!isRequestId(id)) throw new Error("invalid open requestId");
  return `open-result-${id}.json`;
}

function timeOf(text: unknown): number | null {
  if (typeof text !== "string" || text === "") return null;
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

// The request in `text` when it is valid and its time lies within `windowMs` of `now`, either way; a legacy
// request (no version, no id) whose id is `lastId` has been handled already.
export function parseOpenRequest(text: string, lastId: string | null = null, now = Date.now(), windowMs = OPEN_REQUEST_WINDOW_MS): OpenRequest | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(raw)) return null;
  const { path, at } = raw;
  if (typeof path !== "string" || path === "" || typeof at !== "string") return null;
  const t = timeOf(at);
  if (t === null || Math.abs(now - t) > windowMs) return null;
  const legacy = (raw.version === undefined || raw.version === null) && (raw.requestId === undefined || raw.requestId === null);
  if (legacy) {
    const requestId = "legacy:" + at;
    if (requestId === lastId) return null;
    return { version: 1, requestId, path, at, legacy: true };
  }
  if (raw.version !== 1 || !isRequestId(raw.requestId)) return null;
  return { version: 1, requestId: raw.requestId, path, at, legacy: false };
}

export type OpenResultFields = Omit<OpenResult, "version">;

export function makeOpenResult(fields: OpenResultFields): OpenResult {
  if (!isRequestId(fields.requestId)) throw new Error("invalid open requestId");
  if (typeof fields.path !== "string" || fields.path === "") throw new Error("open result path is required");
  const requestAt = timeOf(fields.requestAt);
  if (requestAt === null) throw new Error("open result requestAt is invalid");
  const completedAt = timeOf(fields.completedAt);
  if (completedAt === null) throw new Error("open result completedAt is invalid");
  if (completedAt < requestAt) throw new Error("open result predates its request");
  if (fields.status === "applied") {
    if (!fields.documentId || !fields.fingerprint || !Number.isInteger(fields.generation) || (fields.generation as number) < 1) {
      throw new Error("applied open result requires documentId, generation and fingerprint");
    }
  } else if (!fields.code || typeof fields.reason !== "string" || fields.reason === "") {
    throw new Error(`${fields.status} open result requires code and reason`);
  }
  const out: OpenResult = {
    version: 1,
    requestId: fields.requestId,
    path: fields.path,
    requestAt: fields.requestAt,
    status: fields.status,
    completedAt: fields.completedAt,
  };
  const optional = ["documentId", "fingerprint", "generation", "code", "reason", "retryable"] as const;
  for (const key of optional) {
    if (fields[key] !== undefined && fields[key] !== null) (out as unknown as Record<string, unknown>)[key] = fields[key];
  }
  return out;
}

export function parseOpenResult(text: string, request: string | Pick<OpenRequest, "requestId" | "path" | "at">): OpenResult | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(raw) || raw.version !== 1) return null;
  const id = typeof request === "string" ? request : request.requestId;
  if (raw.requestId !== id) return null;
  if (raw.status !== "applied" && raw.status !== "conflict" && raw.status !== "failed") return null;
  if (typeof raw.path !== "string" || raw.path === "") return null;
  const requestAt = timeOf(raw.requestAt);
  const completedAt = timeOf(raw.completedAt);
  if (requestAt === null || completedAt === null || completedAt < requestAt) return null;
  if (typeof request !== "string" && (raw.path !== request.path || raw.requestAt !== request.at)) return null;
  if (raw.status === "applied") {
    if (typeof raw.documentId !== "string" || !raw.documentId || typeof raw.fingerprint !== "string" || !raw.fingerprint) return null;
    if (!Number.isInteger(raw.generation) || (raw.generation as number) < 1) return null;
  } else if (typeof raw.code !== "string" || !raw.code || typeof raw.reason !== "string") {
    return null;
  }
  return raw as unknown as OpenResult;
}

// The codes and texts of the answers other than "applied".
export const OPEN_FAILURES = {
  "id-collision": { status: "failed", reason: "requestId was reused with a different payload", retryable: false },
  superseded: { status: "failed", reason: "a newer open request was accepted", retryable: true },
  "dirty-external-change": { status: "conflict", reason: "the protected local draft was kept and the disk version was not applied", retryable: false },
  "local-draft-active": { status: "conflict", reason: "the protected local draft was kept and the disk version was not applied", retryable: false },
  "read-failed": { status: "failed", reason: "the requested file could not be loaded", retryable: true },
  "viewer-ready-unsupported": { status: "failed", reason: "this viewer cannot yet prove that its rendered output is ready", retryable: false },
  "source-changed-during-render": { status: "failed", reason: "the source changed before the rendered view became ready", retryable: true },
  "ready-recheck-failed": { status: "failed", reason: "the ready view could not be matched to source bytes", retryable: true },
  "render-failed": { status: "failed", reason: "", retryable: true },
  "open-failed": { status: "failed", reason: "", retryable: true },
  "open-cancelled": { status: "failed", reason: "the document was closed before opening completed", retryable: false },
} as const satisfies Record<string, { status: OpenStatus; reason: string; retryable: boolean }>;

export type OpenFailureCode = keyof typeof OPEN_FAILURES;

// The kinds whose views report when they have rendered the bytes on disk.
export const READY_REPORTING_KINDS: ReadonlySet<string> = new Set([
  "html", "pdf", "docx", "pptx", "sheet", "image", "video", "audio", "epub", "text", "react", "markdown", "cad", "skp",
  "rhino", "blend", "model3d", "heic", "raw", "cdr",
]);
