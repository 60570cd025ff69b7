import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { EpubView } from "./EpubView";

vi.mock("../../base/ipc", () => ({
  invokeCommand: vi.fn(async (name: string, args: { path: string }) =>
    name === "read_file_bytes" ? new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/epub", args.path))) : null,
  ),
}));

const mount = mountPoint();

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

function show(file: string, onReadyError = vi.fn()) {
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <EpubView path={file} onReadyError={onReadyError} />
      </LanguageProvider>,
    ),
  );
  return onReadyError;
}

describe("EpubView", () => {
  beforeEach(() => localStorage.clear());

  it("shows a failure and answers the open", async () => {
    const onReadyError = show("no-container.epub");
    await until(() => onReadyError.mock.calls.length > 0);
    expect(mount.host.querySelector(".epub-failure")?.textContent).toBe("Failed to open EPUB：不是有效 EPUB（缺 META-INF/container.xml）");
  });

  it.each([
    [null, 1000, true],
    [null, 800, false],
    ["1", 800, true],
    ["0", 1000, false],
  ])("stored %j at %d px wide opens the contents: %s", async (stored, width, open) => {
    if (stored !== null) localStorage.setItem("nolt.epubTocOpen", stored);
    vi.stubGlobal("innerWidth", width);
    show("book3.epub");
    await until(() => mount.host.querySelector("iframe") !== null);
    expect(mount.host.querySelector("#vesk-epub-toc") !== null).toBe(open);
    expect(mount.host.querySelector(".epub-toc-toggle") !== null).toBe(!open);
    vi.unstubAllGlobals();
  });

  it("toggling the contents is remembered", async () => {
    localStorage.setItem("nolt.epubTocOpen", "0");
    show("book3.epub");
    await until(() => mount.host.querySelector(".epub-toc-toggle") !== null);
    act(() => mount.host.querySelector<HTMLButtonElement>(".epub-toc-toggle")!.click());
    expect(localStorage.getItem("nolt.epubTocOpen")).toBe("1");
    const items = Array.from(mount.host.querySelectorAll("#vesk-epub-toc li"));
    expect(items.map((li) => [li.textContent, li.getAttribute("data-level")])).toEqual([
      ["First Chapter", "1"],
      ["A Section", "2"],
      ["Second Chapter", "1"],
      ["Deep Section", "2"],
      ["Third Chapter", "1"],
    ]);
    const frame = mount.host.querySelector("iframe")!;
    expect([frame.getAttribute("sandbox"), frame.title, frame.getAttribute("data-reading-copy")]).toEqual(["allow-same-origin", "epub", "supported"]);
    act(() => mount.host.querySelector<HTMLButtonElement>(".epub-toc-close")!.click());
    expect(localStorage.getItem("nolt.epubTocOpen")).toBe("0");
  });
});
