import { lazy, Suspense } from "react";
import type { AgentPanelProps } from "./AgentPanel";

// The chat panel is opened by few and never before the first frame: its code is a chunk of its own, fetched
// when a panel first shows (docked or in the agent window).
const AgentPanel = lazy(() => import("./AgentPanel").then((m) => ({ default: m.AgentPanel })));

export function LazyAgentPanel(props: AgentPanelProps) {
  return (
    <Suspense fallback={null}>
      <AgentPanel {...props} />
    </Suspense>
  );
}
