import { useCallback, useRef, useState } from "react";
import { invokeCommand } from "../../base/ipc";
import { debugLog } from "../../base/debugLog";
import type { PageContext } from "./agentChat";
import { AgentEar } from "./AgentEar";
import { LazyAgentPanel as AgentPanel } from "./LazyAgentPanel";
import { AgentMainBridge } from "./AgentWindows";
import type { AgentCompose } from "./chatPanelModel";
import { captureForAgent } from "./screenshots";

const NO_CONTEXT: PageContext = { selection: null, page: null, styles: null };

// The main window's side of the chat: the round button, the docked panel, and the bridge while the panel
// lives in its own window.
export function useAgentHost(currentFile: string | null) {
  const [open, setOpen] = useState(false);
  const [detached, setDetached] = useState(false);
  const [handed, setHanded] = useState<{ sid: string | null; compose: AgentCompose | null } | null>(null);
  const [pageCtx, setPageCtx] = useState<PageContext>(NO_CONTEXT);
  // Each opening of the docked panel is a panel of its own.
  const [opening, setOpening] = useState(0);
  const lastSid = useRef<string | null>(null);
  const lastCompose = useRef<AgentCompose | null>(null);

  const openPanel = useCallback((h: typeof handed, ctx: PageContext) => {
    setHanded(h);
    setPageCtx(ctx);
    setOpening((n) => n + 1);
    setOpen(true);
  }, []);

  const bringWindow = () => invokeCommand("open_agent_window").catch((err) => debugLog("open_agent_window FAILED:", String(err)));

  const onEar = (ctx: PageContext) => {
    if (detached) return void bringWindow();
    if (open) {
      setOpen(false);
      setHanded(null);
    } else openPanel(null, ctx);
  };

  const onAnnotationAdded = useCallback(() => {
    if (detached || open) return;
    openPanel(null, NO_CONTEXT);
  }, [detached, open, openPanel]);

  const element = (
    <>
      <AgentEar active={open || detached} onClick={onEar} />
      {open && !detached && (
        <AgentPanel
          key={opening}
          currentFile={currentFile}
          pageCtx={pageCtx}
          initialSid={handed?.sid ?? null}
          initialCompose={handed?.compose ?? null}
          onSessionChange={(sid) => (lastSid.current = sid)}
          onComposeChange={(c) => (lastCompose.current = c)}
          capture={() => (currentFile ? captureForAgent(currentFile) : Promise.reject(new Error("no document")))}
          onClose={() => {
            setOpen(false);
            setHanded(null);
          }}
          onDetach={() =>
            void invokeCommand("open_agent_window").then(
              () => {
                setDetached(true);
                setOpen(false);
              },
              (err) => debugLog("open_agent_window FAILED:", String(err)),
            )
          }
        />
      )}
      {detached && (
        <AgentMainBridge
          currentFile={currentFile}
          sid={lastSid.current}
          compose={lastCompose.current}
          onClosed={() => setDetached(false)}
          onDock={(sid, compose) => {
            setDetached(false);
            openPanel({ sid, compose }, NO_CONTEXT);
          }}
        />
      )}
    </>
  );
  return { element, highlightAuto: open || detached, onAnnotationAdded };
}
