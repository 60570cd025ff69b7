import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { dropHeldRead, holdRead } from "../../document/prefetch";
import { mountPoint } from "../../document/testMount";
import { HtmlView } from "./HtmlView";
import { readOpening } from "./frameDocument";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const calls: string[] = [];
const PAGE = `<html><head><title>t</title></head><body><p>Harbour</p><img src="pic.png"></body></html>`;
vi.mock("../../base/ipc", () => ({
  invokeCommand: vi.fn(async (name: string) => {
    calls.push(name);
    return name === "read_html_source" ? PAGE : null;
  }),
}));

const mount = mountPoint();
const PATH = "/pages/report.html";
const frame = () => mount.host.querySelector<HTMLIFrameElement>("iframe.vesk-html-frame");

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

// The open's first read, as the manifest starts it, come in before the view mounts.
async function holdOpening(source = PAGE) {
  const read = readOpening(PATH, Promise.resolve(source));
  holdRead("open:1", PATH, read);
  await read;
  await Promise.resolve();
}

function render(props: { generation: number; sourceOverride?: string }) {
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <HtmlView path={PATH} {...props} />
      </LanguageProvider>,
    ),
  );
}

describe("HtmlView's start from the open's first read", () => {
  beforeEach(() => {
    calls.length = 0;
  });
  afterEach(() => dropHeldRead());

  it("puts the frame in with its first render, from the document the read made, and reads nothing more", async () => {
    await holdOpening();
    render({ generation: 1 });
    const srcdoc = frame()?.getAttribute("srcdoc") ?? "";
    expect(srcdoc).toContain("<p data-vesk-runtime-id=");
    expect(srcdoc).toContain("Harbour");
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(calls.filter((c) => c !== "write_debug_log")).toEqual([]);
  });

  const remade: { name: string; props: { generation: number; sourceOverride?: string }; shows: string; tag: string | null }[] = [
    // A reopened revision tags its resources anew: the source is reused, the document made again.
    { name: "a later revision", props: { generation: 2 }, shows: "Harbour", tag: "vesk-revision=2" },
    { name: "a source that stands in for the file", props: { generation: 1, sourceOverride: "<p>Edited source</p>" }, shows: "Edited source", tag: null },
  ];
  it.each(remade)("makes the document itself for $name", async ({ props, shows, tag }) => {
    await holdOpening();
    render(props);
    expect(frame()).toBeNull();
    await until(() => frame() !== null);
    const srcdoc = frame()!.getAttribute("srcdoc") ?? "";
    expect(srcdoc).toContain(shows);
    if (tag) expect(srcdoc).toContain(tag);
    expect(calls).not.toContain("read_html_source");
  });
});
