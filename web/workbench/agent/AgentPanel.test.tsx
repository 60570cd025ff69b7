import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { mountPoint } from "../../document/testMount";
import { LanguageProvider } from "../../document/language";
import "../strings";

// The panel's polls update it on their own timers, which the test waits on rather than wraps.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

// The data folder the panel reads and writes, in memory.
const files = new Map<string, string>();
const invokeCommand = vi.fn(async (name: string, args?: Record<string, unknown>) => {
  if (name === "read_app_data") return files.get(String(args?.name)) ?? null;
  if (name === "write_app_data") {
    files.set(String(args?.name), String(args?.content));
    return null;
  }
  throw new Error(`unexpected ${name}`);
});
vi.mock("../../base/ipc", async (original) => ({
  ...(await original<typeof import("../../base/ipc")>()),
  invokeCommand: (name: string, args?: Record<string, unknown>) => invokeCommand(name, args),
}));

const { AgentPanel } = await import("./AgentPanel");

const mount = mountPoint();
const q = (sel: string) => mount.host.querySelector(sel);

function type(box: HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  setter.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
}

function render(props: Partial<Parameters<typeof AgentPanel>[0]> = {}) {
  // Like the host's own, the callbacks hand back what they keep.
  const callbacks = {
    onClose: vi.fn(),
    onDetach: vi.fn(),
    onDock: vi.fn(),
    onSessionChange: vi.fn((sid: string) => sid),
    onComposeChange: vi.fn((c: unknown) => c),
  };
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <AgentPanel currentFile="/docs/a.md" pageCtx={{ selection: null, page: null, styles: null }} {...callbacks} {...props} />
      </LanguageProvider>,
    ),
  );
  return callbacks;
}

describe("the chat panel in the page", () => {
  it("types, sends on Enter, shows the agent's answer as text, and reports session and draft", async () => {
    files.clear();
    files.set("agent.online", JSON.stringify({ at: new Date().toISOString() }));
    const cb = render();
    await vi.waitFor(() => expect(q(".vesk-agent-state")?.textContent).toBe("AI connected"));
    const sid = cb.onSessionChange.mock.calls.at(-1)![0] as string;
    const box = q(".vesk-agent-input") as HTMLTextAreaElement;
    expect(box.placeholder).toBe("What about this file?");
    act(() => type(box, "what is <b>this</b>?"));
    expect(cb.onComposeChange).toHaveBeenLastCalledWith({ draft: "what is <b>this</b>?", images: [] });
    // Shift+Enter is a line break, not a send.
    act(() => void box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", shiftKey: true, bubbles: true })));
    expect(files.has(`chat-user-${sid}.jsonl`)).toBe(false);
    act(() => void box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await vi.waitFor(() => expect(files.has(`chat-user-${sid}.jsonl`)).toBe(true));
    expect(JSON.parse(files.get(`chat-user-${sid}.jsonl`)!)).toMatchObject({ role: "user", text: "what is <b>this</b>?", file: "/docs/a.md" });
    expect(box.value).toBe("");
    await vi.waitFor(() => expect(q(".vesk-agent-activity")?.textContent).toContain("Sent — waiting"));

    files.set(`chat-agent-${sid}.jsonl`, JSON.stringify({ role: "agent", at: new Date(Date.now() + 1000).toISOString(), text: "<img src=x onerror=alert(1)>bold", file: null }) + "\n");
    await vi.waitFor(() => expect(mount.host.querySelectorAll(".vesk-agent-msg--agent").length).toBe(1));
    const bubble = q(".vesk-agent-msg--agent .vesk-agent-bubble")!;
    expect(bubble.textContent).toBe("<img src=x onerror=alert(1)>bold");
    expect(bubble.querySelector("img")).toBeNull();
    await vi.waitFor(() => expect(q(".vesk-agent-activity")).toBeNull());
  });

  it.each([
    ["docked", false, "Open in its own window", "onDetach"],
    ["in its own window", true, "Put back into Vesk", "onDock"],
  ] as const)("%s: offline hint, and the header's button", async (_, windowed, label, callback) => {
    files.clear();
    const cb = render({ windowed });
    await vi.waitFor(() => expect(q(".vesk-agent-state")?.textContent).toBe("No AI connected"));
    expect(q(".vesk-agent-offline")?.textContent).toContain("Send the line below to your agent");
    expect(q(".vesk-agent-connect code")?.textContent).toContain("connect.sh");
    act(() => (q(`button[aria-label='${label}']`) as HTMLButtonElement).click());
    expect(cb[callback]).toHaveBeenCalledOnce();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(cb.onClose).toHaveBeenCalledTimes(windowed ? 0 : 1);
  });
});
