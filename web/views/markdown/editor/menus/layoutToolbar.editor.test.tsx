// The node toolbar on a column layout in the real editor: width presets and rotation rewrite only the layout,
// a setting it already has is refused with the notice, and removing the columns asks first.
import { afterEach, expect, it } from "vitest";
import { NodeSelection } from "@milkdown/kit/prose/state";
import { buildLayoutModel, serializeLayout, type PersistentLayoutModel } from "../../format/layout";
import { mountEditor, publishNow, unmountEditor, type Mounted } from "../corpusCheck";
import { nodeToolbarOf } from "./NodeToolbar";

let m: Mounted | null = null;
afterEach(async () => {
  if (m) await unmountEditor(m);
  m = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const LAYOUT = serializeLayout(buildLayoutModel([[p("Left")], [p("Right")]], [6000, 4000])!);

async function lastNotice(mounted: Mounted): Promise<string | null> {
  for (let i = 0; i < 50 && !mounted.host.querySelector(".editor-notice"); i++) await sleep(10);
  return mounted.host.querySelector(".editor-notice")?.textContent ?? null;
}

function layoutModel(mounted: Mounted): PersistentLayoutModel | null {
  let found: PersistentLayoutModel | null = null;
  mounted.view.state.doc.forEach((n) => {
    if (!found && n.type.name === "veskPersistentLayout") found = n.attrs.model;
  });
  return found;
}

// The layout selected (which draws its full view where the page has no viewport to bring it near), then the
// toolbar opened on it.
function openToolbar(mounted: Mounted): ReturnType<typeof nodeToolbarOf> {
  const { view } = mounted;
  let pos = -1;
  view.state.doc.forEach((n, offset) => {
    if (pos < 0 && n.type.name === "veskPersistentLayout") pos = offset;
  });
  view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, pos)));
  const host = mounted.host.querySelector(".milkdown-host") as HTMLElement;
  const controller = nodeToolbarOf(host)!;
  const el = host.querySelector("[data-vesk-layout-view='1']")!;
  expect(controller.openAt("layout", el, el, 0, 0)).toBe(true);
  return controller;
}

it("equal widths, then a rotation, rewrite the layout's lines only; a preset it has is refused", async () => {
  const original = `Intro  \nline\n\n${LAYOUT}\n\n* kept\n`;
  m = await mountEditor(original);
  openToolbar(m)!.runNodeAction("layout-equal");
  expect(layoutModel(m)!.widths).toEqual([5000, 5000]);
  expect(await lastNotice(m)).toBe("Column layout updated");
  openToolbar(m)!.runNodeAction("layout-next");
  expect(layoutModel(m)!.columns.map((c) => c.blocks[0].html)).toEqual(["<p>Right</p>", "<p>Left</p>"]);
  publishNow();
  const expected = serializeLayout(buildLayoutModel([[p("Right")], [p("Left")]])!);
  expect(m.changes.at(-1)).toBe(`Intro  \nline\n\n${expected}\n\n* kept\n`);
  openToolbar(m)!.runNodeAction("layout-equal");
  await sleep(20);
  expect(m.host.querySelector(".editor-notice")?.textContent).toBe("The layout already has this setting");
  // The toolbar shows what the layout has: two columns, equal widths.
  let pressed: string[] = [];
  for (let i = 0; i < 50; i++, await sleep(10)) {
    pressed = [...m.host.querySelectorAll('.editor-node-toolbar [aria-pressed="true"]')].map((b) => b.getAttribute("aria-label") ?? b.textContent ?? "");
    if (pressed.length) break;
  }
  expect(pressed).toEqual(["2 columns", "Equal"]);
});

it("removing the columns names the custom widths and waits for the confirmation", async () => {
  m = await mountEditor(`${LAYOUT}\n`);
  const controller = openToolbar(m)!;
  controller.runNodeAction("layout-linearize");
  for (let i = 0; i < 50 && !m.host.querySelector(".editor-table-transition"); i++) await sleep(10);
  const dialog = m.host.querySelector(".editor-table-transition")!;
  expect(dialog.textContent).toContain("custom column widths");
  expect(layoutModel(m)).not.toBeNull();
  controller.layoutAction("layout-linearize");
  expect(layoutModel(m)).toBeNull();
  expect(await lastNotice(m)).toBe("Columns removed; blocks kept in reading order");
});
