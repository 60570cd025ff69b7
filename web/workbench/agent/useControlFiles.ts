import { useEffect, useMemo } from "react";
import { fingerprintText } from "../../base/fingerprint";
import { invokeCommand } from "../../base/ipc";
import { startGate } from "../../base/startGate";
import { currentPlatform, usesWindowsPreview } from "../../base/platform";
import type { DocumentShell } from "../../document/documentShell";
import { BINARY_KINDS, fileKindOf, type FileKind } from "../../document/fileKinds";
import { identifyDocument } from "../../document/identity";
import { isUtf8Encoding, readTextDocument } from "../../document/textDocument";
import { viewTaking } from "../../document/views";
import type { SaveController } from "../../saving";
import type { SidebarController } from "../sidebar";
import { connectedSaveAsFormat, gotoPage } from "./appRequests";
import { APP_POLL_MS, ControlFiles, FOLDER_POLL_MS, SIDEBAR_POLL_MS } from "./controlFiles";
import { OPEN_POLL_MS, OpenRequestFlow, type OpenDocumentView } from "./openRequestFlow";

// The command-line tool's files, polled by the main window's page: open requests, app requests, folder
// operations and the sidebar export. Answers the view ports that report readiness to the open requests.
export function useControlFiles(shell: DocumentShell, save: SaveController, sidebar: SidebarController) {
  const flow = useMemo(() => {
    const documentIdFor = (path: string) => identifyDocument(path, currentPlatform()).documentId;
    return new OpenRequestFlow({
      invoke: (name, args) => invokeCommand(name, args),
      open: (path, options) => shell.openDocument(path, options),
      currentToken: () => shell.newestOpen,
      currentDocument: () => shell.getState().doc,
      openError: () => shell.getState().error,
      documentIdFor,
      hasUnsavedWork: () => shell.hasUnsavedWork(),
      conflictActive: () => save.getState().conflict !== null,
      viewTakesDocument: () => {
        const s = shell.getState();
        if (!s.doc) return false;
        return !!viewTaking({
          kind: s.doc.kind,
          path: s.doc.path,
          editing: s.editing,
          readOnly: !isUtf8Encoding(s.doc.encoding),
          sourceMode: s.reactSourceMode,
          windowsPreview: usesWindowsPreview(s.doc.path),
        });
      },
      recheck: (doc: OpenDocumentView) => recheckFingerprint(shell, doc),
      now: () => Date.now(),
    });
  }, [shell, save]);

  useEffect(() => {
    const control = new ControlFiles({
      readAppData: (name) => invokeCommand<string>("read_app_data", { name }).then((v) => (typeof v === "string" ? v : "")),
      writeAppData: (name, content) => invokeCommand<void>("write_app_data", { name, content }),
      app: {
        hasDocument: () => shell.getState().doc !== null,
        saveAsFormat: connectedSaveAsFormat,
        statOut: async (out) => {
          if ((await invokeCommand<boolean>("is_directory", { path: out })) === true) return "other";
          const found = await invokeCommand<unknown[]>("stat_files", { paths: [out] });
          return Array.isArray(found) && found.length > 0 ? "file" : "missing";
        },
        gotoPage: (n) => gotoPage(n),
      },
      sidebar: () => {
        const s = shell.getState();
        const side = sidebar.getState();
        return { folders: s.folders, recent: s.recent, pinned: side.pinned, sorts: side.sorts };
      },
      setFolderState: (next) => sidebar.applyFolderState(next),
      now: () => Date.now(),
    });

    const poll = () => void flow.poll().catch(() => {});
    const pollApp = () => void control.pollAppRequest().catch(() => {});
    const pollFolders = () => void control.pollFolderOps().catch(() => {});
    const exportSidebar = () => void control.exportSidebar().catch(() => {});
    // From the start's first open on (web/base/startGate.ts): the command-line tool's requests wait behind
    // the files the program was started with, as they would behind any open already under way.
    const timers: number[] = [];
    const dropStart = startGate.whenOpen(() => {
      poll();
      pollApp();
      pollFolders();
      exportSidebar();
      timers.push(
        window.setInterval(poll, OPEN_POLL_MS),
        window.setInterval(pollApp, APP_POLL_MS),
        window.setInterval(pollFolders, FOLDER_POLL_MS),
        window.setInterval(exportSidebar, SIDEBAR_POLL_MS),
      );
      window.addEventListener("focus", pollFolders);
    });

    // Closing the document or starting a new one cancels the request being served.
    let before = shell.getState();
    const unsubscribe = shell.subscribe(() => {
      const now = shell.getState();
      const dropped = (before.doc !== null && now.doc === null) || (!before.typingStarted && now.typingStarted && now.doc === null);
      before = now;
      if (dropped) flow.documentDropped();
    });
    return () => {
      dropStart();
      flow.stop();
      timers.forEach((t) => window.clearInterval(t));
      window.removeEventListener("focus", pollFolders);
      unsubscribe();
    };
  }, [flow, shell, sidebar]);

  return useMemo(
    () => ({
      onReady: () => {
        const doc = shell.getState().doc;
        if (doc?.revision) void flow.viewReady(doc.path, doc.revision.generation);
      },
      onReadyError: (message: string) => {
        const doc = shell.getState().doc;
        if (doc) flow.viewError(doc.path, message);
      },
      // The reload on focus waits while a request for the shown document is being served.
      servesCurrentDocument: () => {
        const doc = shell.getState().doc;
        return !!doc && flow.serves(doc.path);
      },
    }),
    [flow, shell],
  );
}

// The file's fingerprint now, computed the way the open computed it.
async function recheckFingerprint(shell: DocumentShell, doc: OpenDocumentView): Promise<string> {
  const { kind, path } = doc;
  if (kind === "markdown" || kind === "text" || kind === "react") {
    if (fileKindOf(path) === "unknown") return fingerprintText(await invokeCommand<string>("read_text_file", { path }));
    const text = await readTextDocument(path);
    return text.fingerprint ?? fingerprintText(text.content);
  }
  if (BINARY_KINDS.has(kind as FileKind)) {
    return shell.revisionFingerprint(kind as FileKind, path, identifyDocument(path, currentPlatform()));
  }
  return doc.revision?.fingerprint ?? "";
}
