import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { holdRead } from "../../document/prefetch";
import { mountPoint } from "../../document/testMount";
import { ArchiveView } from "./ArchiveView";
import { findZipDirectory } from "./archiveSource";

const reads: string[] = [];
vi.mock("../../base/ipc", () => ({
  invokeCommand: vi.fn(async (name: string, args: { path: string }) => {
    if (name !== "read_file_bytes") return null;
    reads.push(args.path);
    return new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/archives", path.basename(args.path))));
  }),
}));

const mount = mountPoint();

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

const rows = () => Array.from(mount.host.querySelectorAll<HTMLButtonElement>(".vesk-archive__row"));
const row = (text: string) => rows().find((r) => r.querySelector(".vesk-archive__name")?.textContent === text)!;

async function show(file: string) {
  const onReady = vi.fn();
  const onReadyError = vi.fn();
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <ArchiveView path={`/data/${file}`} onReady={onReady} onReadyError={onReadyError} />
      </LanguageProvider>,
    ),
  );
  await until(() => onReady.mock.calls.length + onReadyError.mock.calls.length > 0);
  return { onReady, onReadyError };
}

describe("ArchiveView", () => {
  beforeEach(() => {
    reads.length = 0;
  });

  it("lists the tree, previews text, labels sizes, and folds folders", async () => {
    const { onReady } = await show("tree.zip");
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(mount.host.querySelector(".vesk-archive__summary")?.textContent).toBe("📦 8 files");
    expect(row("k1536.txt").querySelector(".vesk-archive__size")?.textContent).toBe("1.5 KB");
    expect(row("empty.txt").querySelector(".vesk-archive__size")).toBeNull();
    expect(mount.host.querySelector(".vesk-archive__hint")?.textContent).toBe("Pick a file on the left to preview");

    act(() => row("readme.md").click());
    await until(() => mount.host.querySelector(".vesk-archive__text") !== null);
    expect(mount.host.querySelector(".vesk-archive__text")?.textContent).toBe("# Hello archive\n\nA line of text.\n");
    expect(row("readme.md").classList.contains("vesk-archive__row--selected")).toBe(true);

    act(() => row("docs").click());
    expect(row("readme.md")).toBeUndefined();
    expect(row("docs").textContent).toContain("▸");
  });

  it("lists from the read the open flow started, once; a later mount reads the file itself", async () => {
    const held = new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/archives/tree.zip")));
    holdRead("open:1", "/data/tree.zip", Promise.resolve({ kind: "whole", bytes: held }));
    await show("tree.zip");
    expect(reads).toEqual([]);
    expect(mount.host.querySelector(".vesk-archive__summary")?.textContent).toBe("📦 8 files");
    act(() => mount.root.render(null));
    await show("tree.zip");
    expect(reads).toEqual(["/data/tree.zip"]);
  });

  it.each([
    ["tree.zip", "📦 8 files", null],
    ["locked.zip", null, "Failed to open archive：This archive is password-protected — Vesk can't open it yet"],
  ])("a read already in when %s mounts shows in the first render, and is taken once", async (file, summary, failure) => {
    const held = new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/archives", file)));
    holdRead("open:3", `/data/${file}`, Promise.resolve({ kind: "whole", bytes: held }));
    await Promise.resolve();
    const onReady = vi.fn();
    const onReadyError = vi.fn();
    act(() =>
      mount.root.render(
        <LanguageProvider lang="en">
          <ArchiveView path={`/data/${file}`} onReady={onReady} onReadyError={onReadyError} />
        </LanguageProvider>,
      ),
    );
    // No waiting: the listing (or the failure) is there after the first commit.
    expect(mount.host.querySelector(".vesk-archive--loading")).toBeNull();
    expect(mount.host.querySelector(".vesk-archive__summary")?.textContent ?? null).toBe(summary);
    expect(mount.host.querySelector(".vesk-archive__failure")?.textContent ?? null).toBe(failure);
    expect([onReady.mock.calls.length, onReadyError.mock.calls.length]).toEqual(failure ? [0, 1] : [1, 0]);
    expect(reads).toEqual([]);
    act(() => mount.root.render(null));
    await show(file);
    expect(reads).toEqual([`/data/${file}`]);
  });

  it("lists a ZIP from its directory alone and reads the whole file only for the first preview", async () => {
    const file = readFileSync(path.join(process.cwd(), "tests/fixtures/archives/tree.zip"));
    const place = findZipDirectory(file, 0)!;
    const directory = file.subarray(place.offset, place.offset + place.size);
    holdRead("open:2", "/data/tree.zip", Promise.resolve({ kind: "zip-directory", size: file.length, directory, offset: place.offset, count: place.count }));
    await show("tree.zip");
    expect(mount.host.querySelector(".vesk-archive__summary")?.textContent).toBe("📦 8 files");
    expect(reads).toEqual([]);
    act(() => row("readme.md").click());
    await until(() => mount.host.querySelector(".vesk-archive__text") !== null);
    expect(mount.host.querySelector(".vesk-archive__text")?.textContent).toBe("# Hello archive\n\nA line of text.\n");
    act(() => row("main.c").click());
    await until(() => mount.host.querySelector(".vesk-archive__text")?.textContent === "int main() { return 0; }\n");
    expect(reads).toEqual(["/data/tree.zip"]);
  });

  it("shows a binary notice with the size and an image as an object URL, revoked on the next choice", async () => {
    // jsdom has no object URLs.
    const made: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      made.push(blob);
      return `blob:test/${made.length}`;
    });
    URL.revokeObjectURL = vi.fn();
    await show("gnu.tar");
    act(() => row("data.bin").click());
    expect(mount.host.querySelector(".vesk-archive__binary")?.textContent).toContain("Binary file — preview not available6 B");
    act(() => row("img").click());
    act(() => row("img").click());
    act(() => row("dot.png").click());
    await until(() => mount.host.querySelector(".vesk-archive__image img") !== null);
    expect(mount.host.querySelector<HTMLImageElement>(".vesk-archive__image img")?.src).toBe("blob:test/1");
    expect(made[0]?.type).toBe("image/png");
    act(() => row("data.bin").click());
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:test/1");
  });

  it.each([
    ["locked.zip", "Failed to open archive：This archive is password-protected — Vesk can't open it yet"],
    ["truncated.zip", "Failed to open archive："],
  ])("%s shows the failure and answers the open", async (file, text) => {
    const { onReady, onReadyError } = await show(file);
    expect(onReady).not.toHaveBeenCalled();
    expect(onReadyError).toHaveBeenCalledTimes(1);
    expect(mount.host.querySelector(".vesk-archive__failure")?.textContent).toContain(text);
  });

  it("a failed entry fails only in the preview pane", async () => {
    await show("truncated.tar");
    act(() => row("docs").click());
    act(() => row("docs").click());
    act(() => row("main.c").click());
    await until(() => mount.host.querySelector(".vesk-archive__pane .vesk-archive__failure") !== null);
    expect(mount.host.querySelector(".vesk-archive__tree")).not.toBeNull();
    act(() => row("readme.md").click());
    await until(() => mount.host.querySelector(".vesk-archive__text") !== null);
  });
});
