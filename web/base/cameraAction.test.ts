import { describe, expect, it } from "vitest";
import { ZOOM_REFUSED, cameraAction } from "./cameraAction";

describe("camera actions", () => {
  it.each([
    [{ action: "zoom", factor: 2 }, { action: "zoom", x: 0, y: 0, factor: 2 }],
    [{ action: "zoom", factor: 0.1 }, { action: "zoom", x: 0, y: 0, factor: 0.1 }],
    [{ action: "zoom", factor: 10 }, { action: "zoom", x: 0, y: 0, factor: 10 }],
    [{ kind: "orbit", dx: 0.5 }, { action: "orbit", x: 0.5, y: 0 }],
    [{ action: "pan", x: 1, y: -2 }, { action: "pan", x: 1, y: -2 }],
    [{ kind: "fit" }, { action: "fit", x: 0, y: 0 }],
  ])("%j reads as %j", (command, want) => {
    expect(cameraAction(command)).toEqual(want);
  });

  it.each([[{ action: "zoom", factor: 0.09 }], [{ action: "zoom", factor: 11 }], [{ action: "zoom" }], [{ kind: "zoom", factor: 0 }]])(
    "%j is refused",
    (command) => {
      expect(() => cameraAction(command)).toThrow(ZOOM_REFUSED);
    },
  );
});
