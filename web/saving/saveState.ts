// The save state of the open document: how far its text has got on the way to the file on disk.

export type SavePhase = "clean" | "modified" | "draft-protected" | "saving" | "saved" | "failed";

export interface SaveState {
  documentId: string;
  phase: SavePhase;
  revision: number;
  operationId: number | null;
  savingRevision: number | null;
}

export type SaveEvent =
  | { type: "switch-document"; documentId: string; phase?: SavePhase }
  | { type: "reidentify-document"; documentId: string; nextDocumentId: string }
  | { type: "restore-draft"; documentId: string }
  | { type: "edit"; documentId: string }
  | { type: "draft-protected"; documentId: string; revision: number }
  | { type: "source-autosave-success"; documentId: string; revision: number }
  | { type: "save-start"; documentId: string; operationId: number }
  | { type: "save-cancel"; documentId: string; operationId: number; phase: SavePhase }
  | { type: "save-success"; documentId: string; operationId: number; savedDocumentId?: string }
  | { type: "save-failure"; documentId: string; operationId: number };

export function initialSaveState(documentId: string, phase: SavePhase = "clean"): SaveState {
  return { documentId, phase, revision: 0, operationId: null, savingRevision: null };
}

export function saveStateReducer(state: SaveState, event: SaveEvent): SaveState {
  if (event.type === "switch-document") return initialSaveState(event.documentId, event.phase ?? "clean");
  if (event.type === "reidentify-document") {
    return state.documentId === event.documentId ? { ...state, documentId: event.nextDocumentId } : state;
  }
  if (event.documentId !== state.documentId) return state;
  switch (event.type) {
    case "restore-draft":
      return { ...state, phase: "draft-protected", revision: state.revision + 1 };
    case "edit":
      return { ...state, phase: state.phase === "failed" ? "failed" : "modified", revision: state.revision + 1 };
    case "draft-protected":
      return event.revision === state.revision && state.phase === "modified" ? { ...state, phase: "draft-protected" } : state;
    case "source-autosave-success":
      return event.revision === state.revision ? { ...state, phase: "saved", operationId: null, savingRevision: null } : state;
    case "save-start":
      return { ...state, phase: "saving", operationId: event.operationId, savingRevision: state.revision };
    case "save-cancel":
      return event.operationId === state.operationId ? { ...state, phase: event.phase, operationId: null, savingRevision: null } : state;
    case "save-success":
      if (event.operationId !== state.operationId) return state;
      return {
        ...state,
        documentId: event.savedDocumentId ?? state.documentId,
        phase: state.revision === state.savingRevision ? "saved" : "modified",
        operationId: null,
        savingRevision: null,
      };
    case "save-failure":
      return event.operationId === state.operationId ? { ...state, phase: "failed", operationId: null, savingRevision: null } : state;
  }
}
