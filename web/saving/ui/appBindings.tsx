import { useEffect } from "react";
import { setCloseGuard, setQuitHook } from "../../base/closeHooks";
import type { ShellState } from "../../document/documentShell";
import type { SaveController, SaveUiState } from "../saveController";
import { untitledIdOf } from "../untitledDrafts";
import { SaveStateIndicator } from "./SaveStateIndicator";
import { UnsavedDraftsSection } from "./UnsavedDraftsSection";
import { useSaveState } from "./useSave";

// The save flow's inputs to the top bar.
export function saveTopBarProps(controller: SaveController, s: SaveUiState, shell: ShellState) {
  const doc = shell.doc;
  return {
    savePhase: !doc || controller.saves(doc) ? s.saveState.phase : null,
    draftProtectionPhase: s.protection,
    onRetryDraft: () => void controller.protectDraft("manual-retry"),
    dirty: controller.hasUnsavedChanges(),
    onSave: () => void controller.explicitSave(),
    onVersions: doc ? () => void controller.openVersionPanel() : undefined,
    sourceAutoSave: {
      visible: !!doc,
      supported: controller.autosaveSupported(),
      enabled: s.autosaveEnabled,
      phase: s.autosavePhase,
      disabledReason: controller.autosaveDisabledReason(),
      onToggle: () => controller.toggleAutosave(),
      onRetry: () => controller.retryAutosave(),
    },
    sourceAutoSaveDefaults: {
      veskCreated: s.defaults.veskCreated,
      external: s.defaults.external,
      onChange: (scope: "vesk-created" | "external", on: boolean) => controller.setAutosaveDefault(scope, on),
    },
    SaveStateIndicator,
  };
}

export function useSaveTopBarProps(controller: SaveController, shell: ShellState) {
  return saveTopBarProps(controller, useSaveState(controller), shell);
}

// Start-up of the save flow in the application: untitled drafts, the window close hook and guard, and the
// flushes when the window loses focus or the page is hidden.
export function useSaveFlow(controller: SaveController): void {
  useEffect(() => {
    void controller.start();
    setQuitHook(controller.closeHook);
    setCloseGuard(controller.closeGuard);
    const stop = controller.installLifecycleFlush();
    return () => {
      stop();
      setQuitHook(null);
      setCloseGuard(null);
    };
  }, [controller]);
}

// The "Unsaved drafts" section at the top of the sidebar.
export function SaveDraftsSection({ controller }: { controller: SaveController }) {
  const s = useSaveState(controller);
  return (
    <UnsavedDraftsSection
      drafts={s.drafts}
      activeId={untitledIdOf(s.saveState.documentId)}
      onOpen={(id) => void controller.openUntitledDraft(id)}
      onSaveAs={(id) => void controller.openUntitledDraft(id, "save")}
      onDelete={(id) => void controller.discardUntitledDraft(id)}
      onSaveToDir={(id, folder) => void controller.openUntitledDraft(id, "save", folder)}
    />
  );
}
