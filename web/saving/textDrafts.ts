import { dbDelete, dbGet, dbPut } from "./draftDb";
import {
  draftStamp,
  hasExactKeys,
  isNonNegativeInteger,
  isRecord,
  LOCAL_SIZE_GUARD,
  nfc,
  readLocalJson,
  removeLocal,
  writeLocal,
  localStore,
} from "./storage";

// Protected drafts of opened text files, kept in local storage and in the draft database so that either
// store alone can give the work back.

export type TextDraftKind = "markdown" | "text" | "react" | "html-source";
export const TEXT_DRAFT_KINDS: readonly TextDraftKind[] = ["markdown", "text", "react", "html-source"];

export interface TextDraft {
  version: 2;
  path: string;
  kind: TextDraftKind;
  identity: string;
  baseContent: string;
  content: string;
  updatedAt: number;
  revision: number;
}

interface LegacyMarkdownDraft {
  version: 1;
  path: string;
  baseContent: string;
  content: string;
  updatedAt: number;
}

const DRAFT_KEYS = ["baseContent", "content", "identity", "kind", "path", "revision", "updatedAt", "version"] as const;
const LEGACY_KEYS = ["baseContent", "content", "path", "updatedAt", "version"] as const;

export const textDraftLocalKey = (identity: string) => "vesk.protected-document-draft.v2:" + encodeURIComponent(nfc(identity));
export const legacyDraftLocalKey = (path: string) => "vesk.file-document-draft.v1:" + encodeURIComponent(nfc(path));
export const textDraftDbKey = (identity: string) => "protected:" + nfc(identity);
export const legacyDraftDbKey = (path: string) => "file:" + nfc(path);

export function draftIdentity(kind: string, path: string): string {
  return kind + ":" + nfc(path);
}

function isTextDraftKind(v: unknown): v is TextDraftKind {
  return typeof v === "string" && (TEXT_DRAFT_KINDS as readonly string[]).includes(v);
}

// A stored value counts only when every field is as written; anything else is treated as absent.
export function validateTextDraft(value: unknown, expect: { path?: string; kind?: string } = {}): TextDraft | null {
  if (!isRecord(value) || !hasExactKeys(value, DRAFT_KEYS)) return null;
  const { version, path, kind, identity, baseContent, content, updatedAt, revision } = value;
  if (version !== 2) return null;
  if (typeof path !== "string" || path !== nfc(path)) return null;
  if (expect.path !== undefined && path !== nfc(expect.path)) return null;
  if (!isTextDraftKind(kind)) return null;
  if (expect.kind !== undefined && kind !== expect.kind) return null;
  if (identity !== kind + ":" + path) return null;
  if (typeof baseContent !== "string" || typeof content !== "string") return null;
  if (!isNonNegativeInteger(updatedAt) || !isNonNegativeInteger(revision)) return null;
  return { version: 2, path, kind, identity, baseContent, content, updatedAt, revision };
}

function validateLegacy(value: unknown, path: string): LegacyMarkdownDraft | null {
  if (!isRecord(value) || !hasExactKeys(value, LEGACY_KEYS)) return null;
  const { version, path: p, baseContent, content, updatedAt } = value;
  if (version !== 1 || typeof p !== "string" || p !== nfc(p) || p !== nfc(path)) return null;
  if (typeof baseContent !== "string" || typeof content !== "string") return null;
  if (!isNonNegativeInteger(updatedAt)) return null;
  return { version: 1, path: p, baseContent, content, updatedAt };
}

function legacyAsDraft(legacy: LegacyMarkdownDraft): TextDraft {
  return {
    version: 2,
    path: legacy.path,
    kind: "markdown",
    identity: "markdown:" + legacy.path,
    baseContent: legacy.baseContent,
    content: legacy.content,
    updatedAt: legacy.updatedAt,
    revision: 0,
  };
}

function legacyOf(draft: TextDraft): LegacyMarkdownDraft {
  return { version: 1, path: draft.path, baseContent: draft.baseContent, content: draft.content, updatedAt: draft.updatedAt };
}

export function makeTextDraft(input: {
  path: string;
  kind: TextDraftKind;
  baseContent: string;
  content: string;
  updatedAt?: number;
  revision?: number;
}): TextDraft {
  const path = nfc(input.path);
  return {
    version: 2,
    path,
    kind: input.kind,
    identity: input.kind + ":" + path,
    baseContent: input.baseContent,
    content: input.content,
    updatedAt: input.updatedAt ?? draftStamp(),
    revision: input.revision ?? 0,
  };
}

function overGuard(draft: { baseContent: string; content: string }): boolean {
  return draft.baseContent.length + draft.content.length > LOCAL_SIZE_GUARD;
}

export function deleteTextDraftLocally(path: string, kind: TextDraftKind): void {
  removeLocal(textDraftLocalKey(draftIdentity(kind, path)));
  if (kind === "markdown") removeLocal(legacyDraftLocalKey(path));
}

export function storeTextDraftLocally(draft: TextDraft): boolean {
  if (!validateTextDraft(draft)) return false;
  if (overGuard(draft)) {
    // The database alone takes this one; an older local copy must not outlive it and be taken for the
    // newest work.
    deleteTextDraftLocally(draft.path, draft.kind);
    return false;
  }
  let legacyOk = false;
  if (draft.kind === "markdown") legacyOk = writeLocal(legacyDraftLocalKey(draft.path), JSON.stringify(legacyOf(draft)));
  if (!localStore()) return legacyOk;
  return writeLocal(textDraftLocalKey(draft.identity), JSON.stringify(draft)) || legacyOk;
}

export async function storeTextDraft(draft: TextDraft): Promise<boolean> {
  if (!validateTextDraft(draft)) return false;
  const main = await dbPut(textDraftDbKey(draft.identity), draft);
  if (draft.kind !== "markdown") return main;
  const legacy = await dbPut(legacyDraftDbKey(draft.path), legacyOf(draft));
  return main || legacy;
}

export async function deleteTextDraft(path: string, kind: TextDraftKind): Promise<void> {
  const keys = [textDraftDbKey(draftIdentity(kind, path))];
  if (kind === "markdown") keys.push(legacyDraftDbKey(path));
  await dbDelete(keys);
}

// The newer of two copies of the same document's draft. Revisions restart with every session of the
// document, so the time of the work decides first; the revision only separates equal times, and the local
// copy wins a full tie.
export function newerDraft(local: TextDraft, other: TextDraft): TextDraft {
  if (other.updatedAt !== local.updatedAt) return other.updatedAt > local.updatedAt ? other : local;
  if (other.revision !== local.revision) return other.revision > local.revision ? other : local;
  return local;
}

export async function loadTextDraft(path: string, kind: TextDraftKind): Promise<TextDraft | null> {
  const identity = draftIdentity(kind, path);
  const expect = { path, kind };
  const localDraft = validateTextDraft(readLocalJson(textDraftLocalKey(identity)), expect);
  const localLegacyRaw = kind === "markdown" ? validateLegacy(readLocalJson(legacyDraftLocalKey(path)), path) : null;
  const local = localDraft ?? (localLegacyRaw ? legacyAsDraft(localLegacyRaw) : null);

  const dbRead = await dbGet(textDraftDbKey(identity));
  if (!dbRead.ok) return local;
  const dbCopy = validateTextDraft(dbRead.value, expect);
  if (!local) {
    if (dbCopy) return dbCopy;
    if (kind !== "markdown") return null;
    const legacyRead = await dbGet(legacyDraftDbKey(path));
    const dbLegacy = legacyRead.ok ? validateLegacy(legacyRead.value, path) : null;
    return dbLegacy ? legacyAsDraft(dbLegacy) : null;
  }
  return dbCopy ? newerDraft(local, dbCopy) : local;
}
