import { dbEntries, dbDelete, dbPut, openDraftDb } from "./draftDb";
import { isBlank, isNonNegativeInteger, isRecord, LOCAL_SIZE_GUARD, localStore, readLocal, readLocalJson, removeLocal, writeLocal } from "./storage";

// Drafts of documents that have no file yet, listed in the sidebar's "Unsaved drafts" section.

export interface UntitledDraft {
  version: 3;
  id: string;
  content: string;
  createdAt: number;
  updatedAt: number;
}

export interface UntitledDraftIndex {
  version: 3;
  drafts: Record<string, { createdAt: number; updatedAt: number }>;
  deleted: Record<string, number>;
  legacyMigratedAt?: number;
}

export interface DraftSummary {
  id: string;
  title: string;
  chars: number;
  bytes: number;
  createdAt: number;
  updatedAt: number;
}

export const INDEX_KEY = "vesk.untitled-drafts.index.v3";
export const untitledLocalKey = (id: string) => "vesk.untitled-draft.v3:" + id;
export const untitledDbKey = (id: string) => "untitled:" + id;
export const LEGACY_ID = "legacy-v2";

export const OLD_TEXT_KEY = "vesk.new-document-draft.v1";
export const OLD_META_KEY = "vesk.new-document-draft-meta.v2";
export const OLD_RECORD_KEY = "vesk.new-document-draft-record.v2";
export const OLD_STATE_KEY = "vesk.new-document-draft-state.v1";
const OLD_DB_KEY = "new-document";

function hex2(b: number): string {
  return b.toString(16).padStart(2, "0");
}

export function newDraftId(now: number = Date.now()): string {
  const bytes = new Uint8Array(4);
  try {
    crypto.getRandomValues(bytes);
  } catch {
    for (let i = 0; i < 4; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return Math.floor(now).toString(36) + "-" + Array.from(bytes, hex2).join("");
}

export function untitledDocumentId(id: string): string {
  return "new:" + id;
}

export function untitledIdOf(documentId: string | null | undefined): string | null {
  if (typeof documentId !== "string" || !documentId.startsWith("new:") || documentId.length <= 4) return null;
  return documentId.slice(4);
}

function emptyIndex(): UntitledDraftIndex {
  return { version: 3, drafts: {}, deleted: {} };
}

export function readUntitledIndex(): UntitledDraftIndex {
  const raw = readLocalJson(INDEX_KEY);
  if (!isRecord(raw) || raw.version !== 3 || !isRecord(raw.drafts) || !isRecord(raw.deleted)) return emptyIndex();
  const index = emptyIndex();
  for (const [id, entry] of Object.entries(raw.drafts)) {
    if (isRecord(entry) && isNonNegativeInteger(entry.createdAt) && isNonNegativeInteger(entry.updatedAt)) {
      index.drafts[id] = { createdAt: entry.createdAt, updatedAt: entry.updatedAt };
    }
  }
  for (const [id, at] of Object.entries(raw.deleted)) {
    if (isNonNegativeInteger(at)) index.deleted[id] = at;
  }
  if (isNonNegativeInteger(raw.legacyMigratedAt)) index.legacyMigratedAt = raw.legacyMigratedAt;
  return index;
}

function writeIndex(index: UntitledDraftIndex): boolean {
  return writeLocal(INDEX_KEY, JSON.stringify(index));
}

export function validateUntitledDraft(value: unknown, id?: string): UntitledDraft | null {
  if (!isRecord(value) || value.version !== 3) return null;
  const { id: vid, content, createdAt, updatedAt } = value;
  if (typeof vid !== "string" || vid === "" || (id !== undefined && vid !== id)) return null;
  if (typeof content !== "string" || !isNonNegativeInteger(createdAt) || !isNonNegativeInteger(updatedAt)) return null;
  return { version: 3, id: vid, content, createdAt, updatedAt };
}

function readLocalUntitled(id: string): UntitledDraft | null {
  return validateUntitledDraft(readLocalJson(untitledLocalKey(id)), id);
}

export function storeUntitledDraftLocally(id: string, content: string, now: number): boolean {
  if (isBlank(content) || !localStore()) return false;
  const index = readUntitledIndex();
  const createdAt = index.drafts[id]?.createdAt ?? now;
  index.drafts[id] = { createdAt, updatedAt: now };
  delete index.deleted[id];
  const indexOk = writeIndex(index);
  if (content.length > LOCAL_SIZE_GUARD) return false;
  const record: UntitledDraft = { version: 3, id, content, createdAt, updatedAt: now };
  if (!writeLocal(untitledLocalKey(id), JSON.stringify(record))) return false;
  return indexOk;
}

export async function storeUntitledDraft(record: UntitledDraft): Promise<boolean> {
  const valid = validateUntitledDraft(record);
  if (!valid || isBlank(valid.content)) return false;
  return dbPut(untitledDbKey(valid.id), valid);
}

export async function deleteUntitledDraft(id: string): Promise<void> {
  const index = readUntitledIndex();
  delete index.drafts[id];
  index.deleted[id] = Date.now();
  writeIndex(index);
  removeLocal(untitledLocalKey(id));
  await dbDelete([untitledDbKey(id)]);
}

interface OldStyleDraft {
  content: string;
  updatedAt: number;
}

function validOldRecord(v: unknown): OldStyleDraft | null {
  if (!isRecord(v) || v.version !== 2 || typeof v.content !== "string" || !isNonNegativeInteger(v.updatedAt)) return null;
  return { content: v.content, updatedAt: v.updatedAt };
}

function readOldStyleLocal(): OldStyleDraft | null {
  if (readLocal(OLD_STATE_KEY) === "cleared") return null;
  const record = validOldRecord(readLocalJson(OLD_RECORD_KEY));
  if (record) return record;
  const text = readLocal(OLD_TEXT_KEY);
  if (text === null) return null;
  const meta = readLocalJson(OLD_META_KEY);
  const updatedAt = isRecord(meta) && isNonNegativeInteger(meta.updatedAt) ? meta.updatedAt : 0;
  return { content: text, updatedAt };
}

function qualifies(old: OldStyleDraft | null, index: UntitledDraftIndex): old is OldStyleDraft {
  return !!old && !isBlank(old.content) && (index.legacyMigratedAt === undefined || index.legacyMigratedAt < old.updatedAt);
}

function removeOldKeys(): void {
  for (const k of [OLD_TEXT_KEY, OLD_META_KEY, OLD_RECORD_KEY, OLD_STATE_KEY]) removeLocal(k);
}

function recordMigrated(updatedAt: number): boolean {
  const index = readUntitledIndex();
  index.legacyMigratedAt = Math.max(index.legacyMigratedAt ?? 0, updatedAt);
  return writeIndex(index);
}

export function sortDrafts<T extends { id: string; createdAt: number; updatedAt: number }>(drafts: T[]): T[] {
  return drafts.sort((a, b) => b.updatedAt - a.updatedAt || b.createdAt - a.createdAt || a.id.localeCompare(b.id));
}

export function listUntitledDraftsLocally(): UntitledDraft[] {
  let old = readOldStyleLocal();
  let migrationStopped = false;
  if (qualifies(old, readUntitledIndex())) {
    const existing = readLocalUntitled(LEGACY_ID);
    if (!existing || existing.updatedAt < old.updatedAt) {
      storeUntitledDraftLocally(LEGACY_ID, old.content, old.updatedAt);
      if (readLocalUntitled(LEGACY_ID)?.content !== old.content) migrationStopped = true;
    }
    if (!migrationStopped && !recordMigrated(old.updatedAt)) migrationStopped = true;
  }
  if (!migrationStopped) {
    removeOldKeys();
    old = null;
  }

  const index = readUntitledIndex();
  const drafts = new Map<string, UntitledDraft>();
  for (const id of Object.keys(index.drafts)) {
    const d = readLocalUntitled(id);
    if (d && !isBlank(d.content)) drafts.set(id, d);
  }
  if (migrationStopped && qualifies(old, index)) {
    const known = drafts.get(LEGACY_ID);
    if (!known || known.updatedAt <= old.updatedAt) {
      drafts.set(LEGACY_ID, {
        version: 3,
        id: LEGACY_ID,
        content: old.content,
        createdAt: known ? known.createdAt : old.updatedAt,
        updatedAt: old.updatedAt,
      });
    }
  }
  return sortDrafts([...drafts.values()]);
}

export async function loadUntitledDrafts(): Promise<UntitledDraft[]> {
  const local = listUntitledDraftsLocally();
  const db = await openDraftDb();
  if (!db) return local;
  db.close();
  const entries = await dbEntries();
  if (!entries.ok) return local;

  const kept = new Map<string, UntitledDraft>(local.map((d) => [d.id, d]));
  try {
    const tombstones = readUntitledIndex().deleted;
    const stale: string[] = [];
    let oldDb: OldStyleDraft | null = null;
    let oldDbPresent = false;
    for (const [key, value] of entries.value) {
      if (key === OLD_DB_KEY) {
        oldDbPresent = true;
        oldDb = typeof value === "string" ? { content: value, updatedAt: 0 } : validOldRecord(value);
        continue;
      }
      if (!key.startsWith("untitled:")) continue;
      const id = key.slice("untitled:".length);
      const record = validateUntitledDraft(value, id);
      if (!record) continue;
      const tomb = tombstones[id];
      if (tomb !== undefined && record.updatedAt <= tomb) {
        stale.push(key);
        continue;
      }
      if (isBlank(record.content)) continue;
      const known = kept.get(id);
      if (!known || record.updatedAt > known.updatedAt) kept.set(id, record);
    }

    const index = readUntitledIndex();
    if (readLocal(OLD_STATE_KEY) === "cleared") oldDb = null;
    const candidates = [oldDb, readOldStyleLocal()].filter((o): o is OldStyleDraft => qualifies(o, index));
    const candidate = candidates.sort((a, b) => b.updatedAt - a.updatedAt)[0];
    let migrated = false;
    if (candidate) {
      const known = kept.get(LEGACY_ID);
      let dbOk = true;
      if (!known || known.updatedAt < candidate.updatedAt) {
        const record: UntitledDraft = {
          version: 3,
          id: LEGACY_ID,
          content: candidate.content,
          createdAt: known ? known.createdAt : candidate.updatedAt,
          updatedAt: candidate.updatedAt,
        };
        kept.set(LEGACY_ID, record);
        storeUntitledDraftLocally(LEGACY_ID, record.content, record.updatedAt);
        dbOk = await storeUntitledDraft(record);
      }
      migrated = dbOk && recordMigrated(candidate.updatedAt);
      if (migrated) removeOldKeys();
    }

    const fresh = readUntitledIndex();
    let changed = false;
    for (const d of kept.values()) {
      const entry = fresh.drafts[d.id];
      if (!entry || entry.updatedAt < d.updatedAt) {
        fresh.drafts[d.id] = { createdAt: entry ? Math.min(entry.createdAt, d.createdAt) : d.createdAt, updatedAt: d.updatedAt };
        changed = true;
      }
    }
    if (changed) writeIndex(fresh);

    const doomed = [...stale];
    if (oldDbPresent && (migrated || !candidate)) doomed.push(OLD_DB_KEY);
    if (doomed.length > 0) await dbDelete(doomed);
  } catch {
    // What was gathered so far stands.
  }
  return sortDrafts([...kept.values()]);
}

const DATA_URI = /data:[^\s)"']*/g;

function codePoints(text: string): string[] {
  return Array.from(text);
}

export function summarizeDraft(draft: Pick<UntitledDraft, "id" | "content" | "createdAt" | "updatedAt">): DraftSummary {
  const content = draft.content.replace(DATA_URI, "");
  const firstLine = content.split(/\r?\n/).find((l) => l.trim() !== "")?.trim() ?? "";
  const heading = /^#{1,6}\s+(.*?)(?:\s+#+)?\s*$/.exec(firstLine);
  let text = heading ? heading[1] : content;
  text = text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[#>*_`~|-]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  const title = heading ? text : codePoints(text).slice(0, 20).join("");
  const chars = codePoints(content).filter((c) => !/\s/.test(c)).length;
  return { id: draft.id, title, chars, bytes: draft.content.length * 2, createdAt: draft.createdAt, updatedAt: draft.updatedAt };
}
