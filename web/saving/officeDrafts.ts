import { dbDelete, dbGet, dbPut } from "./draftDb";
import { draftStamp, hasExactKeys, isNonNegativeInteger, isRecord, nfc } from "./storage";

// Protected drafts of Office documents (made by a version restore), kept only in the draft database.

export type OfficeDraftKind = "docx" | "pptx" | "sheet";

export interface OfficeDraft {
  version: 1;
  path: string;
  kind: OfficeDraftKind;
  identity: string;
  baseBytes: Uint8Array;
  contentBytes: Uint8Array;
  updatedAt: number;
  revision: number;
}

const KEYS = ["baseBytes", "contentBytes", "identity", "kind", "path", "revision", "updatedAt", "version"] as const;

export const officeDraftDbKey = (kind: string, path: string) => "protected-binary:" + kind + ":" + nfc(path);

// Tested by tag rather than instanceof: values read back from the database may come from another realm.
function bytesOf(v: unknown): Uint8Array | null {
  const tag = Object.prototype.toString.call(v);
  if (tag === "[object Uint8Array]") {
    const u = v as Uint8Array;
    return u.byteLength > 0 ? new Uint8Array(u.buffer, u.byteOffset, u.byteLength) : null;
  }
  if (tag === "[object ArrayBuffer]") return (v as ArrayBuffer).byteLength > 0 ? new Uint8Array(v as ArrayBuffer) : null;
  return null;
}

export function validateOfficeDraft(value: unknown, expect: { path?: string; kind?: string } = {}): OfficeDraft | null {
  if (!isRecord(value) || !hasExactKeys(value, KEYS)) return null;
  const { version, path, kind, identity, updatedAt, revision } = value;
  if (version !== 1) return null;
  if (typeof path !== "string" || path !== nfc(path)) return null;
  if (expect.path !== undefined && path !== nfc(expect.path)) return null;
  if (kind !== "docx" && kind !== "pptx" && kind !== "sheet") return null;
  if (expect.kind !== undefined && kind !== expect.kind) return null;
  if (identity !== kind + ":" + path) return null;
  const baseBytes = bytesOf(value.baseBytes);
  const contentBytes = bytesOf(value.contentBytes);
  if (!baseBytes || !contentBytes) return null;
  if (!isNonNegativeInteger(updatedAt) || !isNonNegativeInteger(revision)) return null;
  return { version: 1, path, kind, identity, baseBytes, contentBytes, updatedAt, revision };
}

export function makeOfficeDraft(input: {
  path: string;
  kind: OfficeDraftKind;
  baseBytes: Uint8Array;
  contentBytes: Uint8Array;
  updatedAt?: number;
  revision?: number;
}): OfficeDraft {
  const path = nfc(input.path);
  return {
    version: 1,
    path,
    kind: input.kind,
    identity: input.kind + ":" + path,
    // Copies, so that later changes to the caller's buffers never reach the stored draft.
    baseBytes: input.baseBytes.slice(),
    contentBytes: input.contentBytes.slice(),
    updatedAt: input.updatedAt ?? draftStamp(),
    revision: input.revision ?? 0,
  };
}

export async function storeOfficeDraft(draft: OfficeDraft): Promise<boolean> {
  if (!validateOfficeDraft(draft)) return false;
  return dbPut(officeDraftDbKey(draft.kind, draft.path), draft);
}

export async function loadOfficeDraft(path: string, kind: OfficeDraftKind): Promise<OfficeDraft | null> {
  const r = await dbGet(officeDraftDbKey(kind, path));
  return r.ok ? validateOfficeDraft(r.value, { path, kind }) : null;
}

export async function deleteOfficeDraft(path: string, kind: OfficeDraftKind): Promise<void> {
  await dbDelete([officeDraftDbKey(kind, path)]);
}
