import { describe, expect, it } from "vitest";
import { cadCameraStep, followZoom } from "./viewerZoom";

const camera = (width: number, zoom = 1) => ({ left: -width / 2, right: width / 2, zoom, x: 3, y: 4 });

describe("the zoom follower", () => {
  it.each<[string, number, number, number | null, number | null]>([
    ["a wheel zoom to 2 is reported", 50, 1, 2, null],
    ["beyond 100 snaps back to 100 and reports 100", 0.5, 1, 100, 1],
    ["below 0.3 snaps back to 0.3", 1000, 1, 0.3, 100 / 0.3],
    ["a change within 0.005 of the host's zoom is not echoed", 100 / 2.004, 2, null, null],
  ])("%s", (_name, width, hostZoom, report, snap) => {
    const out = followZoom(100, camera(width), hostZoom);
    expect(out.report).toBe(report);
    if (snap === null) expect(out.snapWidth).toBeNull();
    else expect(out.snapWidth).toBeCloseTo(snap);
  });

  it("ignores a camera without width", () => {
    expect(followZoom(100, camera(0), 1)).toEqual({ report: null, snapWidth: null });
  });
});

describe("the viewer control's camera steps", () => {
  it("zoom 2 halves the visible width around the same centre", () => {
    expect(cadCameraStep({ kind: "zoom", factor: 2 }, camera(100), 100)).toEqual({ x: 3, y: 4, width: 50 });
  });

  it.each([0.1, 10])("accepts factor %d", (factor) => {
    expect(cadCameraStep({ kind: "zoom", factor }, camera(10), 100)).not.toBe("fit");
  });

  it.each([0.09, 11, undefined, 0])("refuses factor %s", (factor) => {
    expect(() => cadCameraStep({ kind: "zoom", factor }, camera(100), 100)).toThrow("Zoom factor must be 0.1–10");
  });

  it("refuses orbit and anything but fit, pan and zoom", () => {
    expect(() => cadCameraStep({ kind: "orbit", dx: 0.5 }, camera(100), 100)).toThrow("2D CAD supports fit, pan and zoom");
    expect(() => cadCameraStep({ kind: "spin" }, camera(100), 100)).toThrow("2D CAD supports fit, pan and zoom");
  });

  it("pans in drawing units and stops zooming at 100 and 0.3 times the fitted view", () => {
    expect(cadCameraStep({ kind: "pan", dx: 5, dy: -1 }, camera(100), 100)).toEqual({ x: 8, y: 3, width: 100 });
    let width = 100;
    for (let i = 0; i < 5; i += 1) width = (cadCameraStep({ kind: "zoom", factor: 10 }, camera(width), 100) as { width: number }).width;
    expect(width).toBe(1);
    for (let i = 0; i < 5; i += 1) width = (cadCameraStep({ kind: "zoom", factor: 0.1 }, camera(width), 100) as { width: number }).width;
    expect(width).toBeCloseTo(100 / 0.3);
    expect(cadCameraStep({ kind: "fit" }, camera(100), 100)).toBe("fit");
  });
});
