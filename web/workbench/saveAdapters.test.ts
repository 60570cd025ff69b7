import { describe, expect, it } from "vitest";
import type { ViewSavePorts } from "../document/viewContract";
import { makeController } from "./saveFlowHarness";

// The views reach the save flow only through these ports; one missing means a view's edits go nowhere.
const PORTS: readonly (keyof ViewSavePorts)[] = [
  "officeSource", "onOfficeDirty", "officeHandle", "onHtmlDirty", "htmlHandle", "markdownHandle", "onSourceRewrite",
];

describe("the view folders' save adapters", () => {
  it("give the views every port of the save flow, each a function", () => {
    const h = makeController();
    const ports = h.view as unknown as Record<string, unknown>;
    expect(PORTS.filter((name) => typeof ports[name] !== "function")).toEqual([]);
    h.controller.stop();
  });
});
