import type { ShellState } from "../../document/documentShell";
import { Icon } from "../../document/icons";
import { revisionDocumentId, type SaveController } from "../saveController";
import { nfc } from "../storage";
import { ConflictBanner } from "./ConflictBanner";
import { RestoredDraftNotice } from "./RestoredDraftNotice";
import { RewriteRiskConfirmation } from "./RewriteRiskConfirmation";
import { UnsavedChangesDecision } from "./UnsavedChangesDecision";
import { useSaveState } from "./useSave";
import { VersionPanel } from "./VersionPanel";
import "./files.css";

// Everything the save flow shows above the document: the close decision, the conflict, the version panel,
// the restored-draft notice, the rewrite confirmation and the save message line.
export function SaveBanners({ controller, shell, onOpenSidebar }: { controller: SaveController; shell: ShellState; onOpenSidebar?: () => void }) {
  const s = useSaveState(controller);
  const doc = shell.doc;
  const src = controller.draftSource();
  return (
    <div className="vesk-save-banners">
      {s.decision && (
        <UnsavedChangesDecision
          controller={controller}
          onOpenSidebar={onOpenSidebar}
          view={{
            mode: s.decision.mode,
            untitled: !doc,
            hasDraftSource: !!src,
            protectedDraft: controller.isDraftProtected(),
          }}
        />
      )}
      {s.conflict && doc && doc.path === s.conflict.path && <ConflictBanner conflict={s.conflict} controller={controller} />}
      {s.versions.open && doc && (
        <VersionPanel entries={s.versions.entries} selection={s.versions.selection} currentText={shell.htmlSource ?? shell.editorText} controller={controller} />
      )}
      {s.notice && doc && nfc(doc.path) === s.notice.draft.path && (
        <RestoredDraftNotice notice={s.notice} controller={controller} canDiscard={s.saveState.documentId === revisionDocumentId(doc)} />
      )}
      {s.riskConfirm && <RewriteRiskConfirmation risks={s.rewriteRisks} controller={controller} />}
      {s.message !== null && (
        <div role="alert" className="vesk-save-message" data-vesk-save-message="">
          <span>{s.message}</span>
          <button type="button" aria-label="✕" onClick={() => controller.clearMessage()}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {s.toast !== null && <div className="vesk-toast">{s.toast}</div>}
    </div>
  );
}
