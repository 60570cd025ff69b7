import type { Platform } from "../base/platform";

export interface DocumentIdentity {
  documentId: string;
  requestedPath: string;
  canonicalPath: string;
  platform: Platform;
  realPath: string | null;
  aliasPolicy: "keep-requested-path" | "path";
  aliasRisk: boolean;
}

export interface DocumentRevision {
  documentId: string;
  fingerprint: string;
  generation: number;
  requestId: string;
}

export function normalizePathFor(path: string, platform: Platform): string {
  const p = path.normalize("NFC");
  if (platform === "windows") {
    let w = p.replace(/\//g, "\\");
    if (w === "\\\\") return w;
    if (/^[A-Za-z]:\\$/.test(w)) return w;
    if (w.startsWith("\\\\")) {
      w = "\\\\" + w.replace(/^\\+/, "").replace(/\\+/g, "\\");
    } else {
      w = w.replace(/\\+/g, "\\");
    }
    const trimmed = w.replace(/\\+$/, "");
    return trimmed === "" ? w : trimmed;
  }
  const collapsed = p.replace(/\/+/g, "/");
  if (collapsed === "/") return collapsed;
  return collapsed.replace(/\/+$/, "") || collapsed;
}

function canonical(path: string, platform: Platform): string {
  return platform === "windows" ? path.toLocaleLowerCase("en-US") : path;
}

export function identifyDocument(path: string, platform: Platform, realPath?: string | null): DocumentIdentity {
  const requestedPath = normalizePathFor(path, platform);
  const canonicalPath = canonical(requestedPath, platform);
  const real = realPath ? normalizePathFor(realPath, platform) : null;
  const aliasRisk = real !== null && canonical(real, platform) !== canonicalPath;
  return {
    documentId: "file:" + canonicalPath,
    requestedPath,
    canonicalPath,
    platform,
    realPath: real,
    aliasPolicy: aliasRisk ? "keep-requested-path" : "path",
    aliasRisk,
  };
}

export function documentIdFor(path: string): string {
  const platform: Platform = /^(?:[A-Za-z]:[\\/]|\\\\|\/\/)/.test(path) ? "windows" : "mac";
  return identifyDocument(path, platform).documentId;
}

export function decideRevision(
  identity: Pick<DocumentIdentity, "documentId">,
  current: DocumentRevision | null | undefined,
  fingerprint: string,
  requestId: string,
  force = false,
): { outcome: "unchanged" | "apply"; revision: DocumentRevision } {
  const same = !!current && current.documentId === identity.documentId;
  if (same && current!.fingerprint === fingerprint && !force) return { outcome: "unchanged", revision: current! };
  return {
    outcome: "apply",
    revision: {
      documentId: identity.documentId,
      fingerprint,
      requestId,
      generation: same ? current!.generation + 1 : 1,
    },
  };
}
