import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { emit, invokeCommand, listen } from "../../base/ipc";
import { useTranslator } from "../../document/language";
import { annotationsFor, onAnnotationsChange, removeAnnotation, setAnnotations } from "../../document/annotations";
import { pageContext, currentPageIndex } from "./agentChat";
import { LazyAgentPanel as AgentPanel } from "./LazyAgentPanel";
import { AgentSide, MainBridge, newShotId, realTimers, type Bus, type Store } from "./agentBridge";
import type { AgentCompose } from "./chatPanelModel";
import { captureForAgent } from "./screenshots";

const bus: Bus = {
  emit: (event, payload) => emit(event, payload),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
};
const store: Store = { annotationsFor, setAnnotations, removeAnnotation, onAnnotationsChange };

// The agent window's page: only the chat panel, fed by the main window.
export function AgentWindowRoot() {
  const t = useTranslator();
  const [side] = useState(
    () =>
      new AgentSide({
        bus,
        store,
        timers: realTimers,
        closeWindow: () => invokeCommand("close_agent_window").then(() => undefined),
        dispatch: (event, detail) => window.dispatchEvent(new CustomEvent(event, { detail })),
        shotId: () => newShotId(),
      }),
  );
  useEffect(() => {
    side.start();
    return () => side.stop();
  }, [side]);
  const s = useSyncExternalStore(side.subscribe, side.getState);
  if (!s.ctx) return <div className="vesk-agent-waiting">{t("agentWindowWaiting")}</div>;
  const ctx = s.ctx;
  return (
    <AgentPanel
      windowed
      onClose={() => side.close()}
      onDock={() => void side.dock()}
      currentFile={ctx.currentFile}
      pageCtx={{ selection: ctx.selection, page: ctx.page, styles: ctx.styles }}
      initialSid={s.sid}
      onSessionChange={(sid) => (side.latestSid = sid)}
      initialCompose={s.compose}
      onComposeChange={(c) => (side.latestCompose = c)}
      capture={() => side.capture()}
    />
  );
}

// The main window's side while the panel is detached; renders nothing.
export function AgentMainBridge(props: {
  currentFile: string | null;
  sid: string | null;
  compose: AgentCompose | null;
  onClosed: () => void;
  onDock: (sid: string | null, compose: AgentCompose | null) => void;
}) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const [bridge] = useState(
    () =>
      new MainBridge(
        {
          bus,
          store,
          page: () => currentPageIndex(),
          selection: () => {
            const ctx = pageContext();
            return { selection: ctx.selection, styles: ctx.styles };
          },
          capture: (file) => (file ? captureForAgent(file) : Promise.reject(new Error("no document"))),
          onDock: (sid, compose) => propsRef.current.onDock(sid, compose),
          onClosed: () => propsRef.current.onClosed(),
        },
        props.currentFile,
        props.sid,
        props.compose,
      ),
  );
  useEffect(() => {
    bridge.start();
    const onSelection = () => bridge.selectionChanged();
    const onConsumed = (e: Event) => bridge.selectionConsumed(String((e as CustomEvent).detail ?? ""));
    document.addEventListener("selectionchange", onSelection);
    window.addEventListener("vesk:selection-consumed", onConsumed);
    return () => {
      bridge.stop();
      document.removeEventListener("selectionchange", onSelection);
      window.removeEventListener("vesk:selection-consumed", onConsumed);
    };
  }, [bridge]);
  useEffect(() => {
    bridge.fileChanged(props.currentFile);
  }, [bridge, props.currentFile]);
  return null;
}
