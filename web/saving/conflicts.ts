import { fingerprintText } from "../base/fingerprint";

// A save conflict: another program changed the file while the page held unsaved edits of it. The user's
// permission to overwrite exactly the disk state that was seen is an overwrite ticket, used once.

export type ConflictKind = "markdown" | "text" | "react" | "html-source";

export interface SaveConflict {
  documentId: string;
  path: string;
  kind: ConflictKind;
  observedContent: string;
  observedFingerprint: string;
  draftRevision: number;
  conflictId: string;
  keptLocal: boolean;
}

export interface OverwriteTicket {
  conflictId: string;
  documentId: string;
  path: string;
  observedFingerprint: string;
  expectedContent: string;
  issuedDraftRevision: number;
}

export function makeConflict(input: { documentId: string; path: string; kind: ConflictKind; diskContent: string; draftRevision: number }): SaveConflict {
  const observedFingerprint = fingerprintText(input.diskContent);
  return {
    documentId: input.documentId,
    path: input.path,
    kind: input.kind,
    observedContent: input.diskContent,
    observedFingerprint,
    draftRevision: input.draftRevision,
    conflictId: `${input.documentId}:${input.draftRevision}:${observedFingerprint}`,
    keptLocal: false,
  };
}

export function makeOverwriteTicket(conflict: SaveConflict): OverwriteTicket {
  return {
    conflictId: conflict.conflictId,
    documentId: conflict.documentId,
    path: conflict.path,
    observedFingerprint: conflict.observedFingerprint,
    expectedContent: conflict.observedContent,
    issuedDraftRevision: conflict.draftRevision,
  };
}

export function validTicket(
  ticket: OverwriteTicket | null | undefined,
  at: { documentId: string; path: string; draftRevision: number },
): OverwriteTicket | null {
  if (!ticket) return null;
  if (ticket.documentId !== at.documentId || ticket.path !== at.path || ticket.issuedDraftRevision !== at.draftRevision) return null;
  return ticket;
}

// What the disk check makes of the disk text: go ahead with it as the expected content, or raise a
// conflict. A ticket only ever lets through the very disk state it was issued for.
export function judgeDisk(input: {
  disk: string;
  base: string;
  ticket: OverwriteTicket | null;
}): "overwrite" | "unchanged" | "conflict" {
  const { disk, base, ticket } = input;
  if (ticket) {
    return ticket.expectedContent === disk && ticket.observedFingerprint === fingerprintText(disk) ? "overwrite" : "conflict";
  }
  return disk === base ? "unchanged" : "conflict";
}
