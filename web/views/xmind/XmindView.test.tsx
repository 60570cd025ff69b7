import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { XmindView } from "./XmindView";

vi.mock("../../base/ipc", () => ({
  invokeCommand: vi.fn(async (name: string, args: { path: string }) =>
    name === "read_file_bytes" ? new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures", args.path))) : null,
  ),
}));

const mount = mountPoint();

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

async function show(file: string) {
  const onReady = vi.fn();
  const onReadyError = vi.fn();
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <XmindView path={file} onReady={onReady} onReadyError={onReadyError} />
      </LanguageProvider>,
    ),
  );
  await until(() => onReady.mock.calls.length + onReadyError.mock.calls.length > 0);
  return { onReady, onReadyError };
}

const labels = () => Array.from(mount.host.querySelectorAll(".vesk-xmind__label")).map((l) => l.textContent);

describe("XmindView", () => {
  it("shows the first sheet's outline, switches sheets and folds topics", async () => {
    const { onReady } = await show("xmind/map.xmind");
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(Array.from(mount.host.querySelectorAll(".vesk-xmind__sheet")).map((b) => b.textContent)).toEqual(["Plan", "画布 2", "Empty"]);
    expect(labels()).toEqual(["Launch", "Design", "Colours", "(无标题)", "Build", "(无标题)"]);
    const note = mount.host.querySelector(".vesk-xmind__note");
    expect(note?.getAttribute("title")).toBe("Sketch first");
    expect(note?.hasAttribute("data-reading-copy-ignore")).toBe(true);

    const toggles = () => Array.from(mount.host.querySelectorAll<HTMLButtonElement>(".vesk-xmind__toggle"));
    expect(toggles().map((b) => [b.textContent, b.title])).toEqual([["−", "Collapse"], ["−", "Collapse"]]);
    act(() => toggles()[1]!.click());
    expect(labels()).toEqual(["Launch", "Design", "Build", "(无标题)"]);
    expect(toggles()[1]!.title).toBe("Expand");

    act(() => mount.host.querySelectorAll<HTMLButtonElement>(".vesk-xmind__sheet")[2]!.click());
    expect(labels()).toEqual(["(空)"]);
  });

  it("shows the failure and answers the open", async () => {
    const { onReadyError } = await show("xmind/neither.xmind");
    expect(onReadyError).toHaveBeenCalledTimes(1);
    expect(mount.host.querySelector(".vesk-xmind__failure")?.textContent).toBe(
      "Failed to open XMind：不是有效的 XMind 文件（缺 content.json / content.xml）",
    );
  });
});
