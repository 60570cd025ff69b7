// The page's side of saving: save state, protected drafts, autosave, conflicts and versions.
export { fingerprintText } from "../base/fingerprint";
export * from "./saveState";
export * from "./textDrafts";
export * from "./officeDrafts";
export * from "./untitledDrafts";
export * from "./autosave";
export * from "./conflicts";
export { SaveController, type SaveDeps, type SaveUiState } from "./saveController";
export type { EditableText, EditSource, SaveAdapter, SaveAdapterFactory, SaveCore, SaveOperation } from "./saveAdapter";
export { connectSaveFlow } from "./connect";
export { SaveBanners } from "./ui/SaveBanners";
export { SaveStateIndicator } from "./ui/SaveStateIndicator";
export { UnsavedDraftsSection } from "./ui/UnsavedDraftsSection";
export { saveTopBarProps, useSaveTopBarProps, useSaveFlow, SaveDraftsSection } from "./ui/appBindings";
