import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { DocumentShell, ShellState } from "../../document/documentShell";
import { documentIdFor } from "../../document/identity";
import { invokeCommand } from "../../base/ipc";
import { SidebarController, type SidebarState } from "./controller";
import { FileTree } from "./FileTree";
import { SidebarToast } from "./SidebarToast";
import { TagBar } from "./TagEditors";

// How the application component plugs the sidebar in: the controller over the shell's lists, the sidebar
// pane, the open document's tag bar and the move notice.

export interface SidebarHooks {
  // The open document moved on disk: the save flow re-identifies it, then `move` points the shell at `to`.
  documentMoved(from: string, to: string, move: () => void): void;
}

// Points the shell's open document at its new path, keeping its content, edits and revision.
export function moveOpenDocument(shell: DocumentShell, to: string): void {
  const doc = shell.getState().doc;
  if (!doc) return;
  const revision = doc.revision ? { ...doc.revision, documentId: documentIdFor(to) } : undefined;
  shell.applySaveUpdate({ doc: { ...doc, path: to, revision } });
}

export function createSidebarController(shell: DocumentShell, hooks: SidebarHooks): SidebarController {
  return new SidebarController(
    {
      getLists: () => ({ recent: shell.getState().recent, folders: shell.getState().folders }),
      setLists: (patch) => shell.applySaveUpdate(patch),
      subscribe: shell.subscribe,
      openPath: () => shell.getState().doc?.path ?? null,
      closeDocument: () => shell.closeDocument(),
      documentPathChanged: (from, to) => hooks.documentMoved(from, to, () => moveOpenDocument(shell, to)),
      setMessage: (text) => shell.setError(text),
      lang: () => shell.getState().lang,
    },
    invokeCommand,
  );
}

export function useSidebarController(shell: DocumentShell, hooks: SidebarHooks): SidebarController {
  const [controller] = useState(() => createSidebarController(shell, hooks));
  useEffect(() => controller.start(), [controller]);
  return controller;
}

export function useSidebarState(controller: SidebarController): SidebarState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}

function useShellState(shell: DocumentShell): ShellState {
  return useSyncExternalStore(shell.subscribe, shell.getState);
}

export function SidebarPane({
  shell,
  controller,
  open,
  unsavedDrafts,
  onPicked,
}: {
  shell: DocumentShell;
  controller: SidebarController;
  open: boolean;
  unsavedDrafts?: ReactNode;
  // After a recent file was picked (a narrow window closes the sidebar first).
  onPicked?: () => void;
}) {
  const s = useShellState(shell);
  const side = useSidebarState(controller);
  const linkedFiles: Record<string, SidebarState["linked"][string]["files"]> = {};
  const linkedTruncated: Record<string, boolean> = {};
  for (const [id, l] of Object.entries(side.linked)) {
    linkedFiles[id] = l.files;
    linkedTruncated[id] = l.truncated;
  }
  return (
    <FileTree
      open={open}
      items={s.recent}
      activePath={s.doc?.path ?? null}
      onPick={(path) => {
        onPicked?.();
        void shell.openDocument(path, { via: "recent" });
      }}
      onRemove={(path) => void controller.removeRecent(path)}
      onClearRecent={() => void controller.clearUnpinnedRecent()}
      onRename={(path, name) => controller.renameFile(path, name)}
      folders={s.folders}
      onCreateFolder={() => controller.createFolder()}
      onRenameFolder={(id, name) => controller.renameFolder(id, name)}
      onDeleteFolder={(id) => controller.deleteFolder(id)}
      onToggleFolder={(id) => controller.toggleFolder(id)}
      onMoveToFolder={(paths, id) => controller.assignToFolder(paths, id)}
      onReorder={(path, before) => controller.reorderRecent(path, before)}
      linkedFiles={linkedFiles}
      onPickLinked={(path) => void shell.openDocument(path, { record: false, via: "folder" })}
      linkedTruncated={linkedTruncated}
      tagIndex={side.tagIndex}
      onTagFiles={(paths, tags) => void controller.tagFiles(paths, tags)}
      pinned={side.pinned}
      onTogglePin={(path) => controller.togglePin(path)}
      unsavedDrafts={unsavedDrafts}
      onMoveToDir={(paths, folder) => void controller.moveFilesToFolder(paths, folder)}
      sorts={side.sorts}
      onSetSort={(id, mode) => controller.setSort(id, mode)}
    />
  );
}

// The open document's tags, shown while it is open without an error and outside every edit or source mode.
export function SidebarTagBar({ shell, controller }: { shell: DocumentShell; controller: SidebarController }) {
  const s = useShellState(shell);
  const side = useSidebarState(controller);
  const doc = s.doc;
  if (!doc || s.error !== null || s.editing || s.htmlEditing || s.htmlSource !== null || s.reactSourceMode) return null;
  return <TagBar path={doc.path} index={side.tagIndex} onSetTags={(paths, tags) => void controller.tagFiles(paths, tags)} />;
}

export function SidebarMoveToast({ controller }: { controller: SidebarController }) {
  const side = useSidebarState(controller);
  return side.toast ? <SidebarToast toast={side.toast} onUndo={() => void controller.undoMove()} /> : null;
}
