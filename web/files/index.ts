// The page's side of saving: save state, protected drafts, autosave, conflicts and versions.
export { fingerprintText } from "../shell/fingerprint";
export * from "./saveState";
export * from "./textDrafts";
export * from "./officeDrafts";
export * from "./untitledDrafts";
export * from "./autosave";
