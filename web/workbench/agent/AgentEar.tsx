import { useEffect, useRef, useState } from "react";
import { useTranslator } from "../../document/language";
import { startGate } from "../../base/startGate";
import { pageContext, type PageContext } from "./agentChat";
import { agentChatFiles } from "./agentChatFiles";
// The button's looks live with the panel's; the panel itself is a chunk loaded when it first opens.
import "./agentPanel.css";

// The round "Ask AI" button. It pulses while an agent works on any session; the page context is taken on
// mouse-down, before the click can change the selection.
export function AgentEar({ onClick, active }: { onClick: (ctx: PageContext) => void; active: boolean }) {
  const t = useTranslator();
  const [busy, setBusy] = useState(false);
  const ctx = useRef<PageContext | null>(null);
  useEffect(() => {
    const chat = agentChatFiles();
    let alive = true;
    const poll = () =>
      void chat.readBusy().then((b) => alive && setBusy(b.kind === "working" || b.kind === "quiet"));
    // From the start's first open on (web/base/startGate.ts).
    let id: ReturnType<typeof setInterval> | undefined;
    const drop = startGate.whenOpen(() => {
      poll();
      id = setInterval(poll, 1000);
    });
    return () => {
      alive = false;
      drop();
      if (id !== undefined) clearInterval(id);
    };
  }, []);
  return (
    <button
      type="button"
      className={`vesk-agent-ear${active ? " is-active" : ""}${busy ? " is-busy" : ""}`}
      title={t("agentEarTip")}
      aria-label={t("agentEarTip")}
      onMouseDown={() => (ctx.current = pageContext())}
      onClick={() => {
        onClick(ctx.current ?? pageContext());
        ctx.current = null;
      }}
    >
      AI
    </button>
  );
}
