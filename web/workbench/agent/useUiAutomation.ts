import { useEffect } from "react";
import { invokeCommand } from "../../base/ipc";
import { startGate } from "../../base/startGate";
import { runSkinAction } from "../../base/skins";
import type { DocumentShell } from "../../document/documentShell";
import { SHOT_POLL_MS, ShotPoll } from "./screenshots";
import { createUiController, UI_POLL_MS, UiAutomationPoll, type AutomationContext } from "./uiAutomation";

export const DRAFT_BLOCKS_OPEN = "Save or close the current draft before opening another file";

export function automationContext(shell: DocumentShell): AutomationContext {
  const s = shell.getState();
  return {
    path: s.doc?.path ?? null,
    kind: s.doc?.kind ?? null,
    generation: s.doc?.revision?.generation ?? 0,
    loading: s.openInProgress !== null,
    error: s.error,
  };
}

// The outside agent's interface control and screenshots, polled by the main window's page.
export function useUiAutomation(shell: DocumentShell) {
  useEffect(() => {
    const controller = createUiController({
      getContext: () => automationContext(shell),
      openFile: async (path) => {
        if (shell.hasUnsavedWork()) throw new Error(DRAFT_BLOCKS_OPEN);
        await shell.openDocument(path, { via: "cli" });
      },
      runSkinAction: (request) => runSkinAction(request as Parameters<typeof runSkinAction>[0]),
    });
    const files = {
      readAppData: (name: string) => invokeCommand<string>("read_app_data", { name }).then((v) => (typeof v === "string" ? v : "")),
      writeAppData: (name: string, content: string) => invokeCommand<void>("write_app_data", { name, content }),
      now: () => Date.now(),
    };
    const poll = new UiAutomationPoll(controller, files);
    const shots = new ShotPoll({ ...files, currentPath: () => shell.getState().doc?.path ?? null });
    const tick = () => void poll.poll();
    const shoot = () => void shots.poll().catch(() => {});
    // From the start's first open on (web/base/startGate.ts).
    const timers: number[] = [];
    const drop = startGate.whenOpen(() => {
      tick();
      shoot();
      timers.push(window.setInterval(tick, UI_POLL_MS), window.setInterval(shoot, SHOT_POLL_MS));
    });
    return () => {
      drop();
      timers.forEach((t) => window.clearInterval(t));
    };
  }, [shell]);
}
