import { describe, expect, it } from "vitest";
import { translatorFor } from "../../base/i18n";
import {
  LARGE_MODEL_BYTES,
  crashGigabytes,
  formatElapsed,
  formatMeasure,
  memoryWarning,
  routeForFile,
  routeForStepGlb,
  stepErrorText,
} from "./routing";

const en = translatorFor("en");
const GiB = 2 ** 30;

describe("routing", () => {
  it.each([
    ["/m/a.stl", LARGE_MODEL_BYTES, "classic"],
    ["/m/a.stl", LARGE_MODEL_BYTES + 1, "large"],
    ["/m/a.PLY", 200_000_000, "large"],
    ["/m/a.ply", null, "classic"], // size unreadable
    ["/m/a.glb", 300_000_000, "large"],
    ["/m/a.gltf", 300_000_000, "large"],
    ["/m/a.obj", 300_000_000, "large"],
    ["/m/a.fbx", 300_000_000, "classic"],
  ] as const)("%s of %s bytes goes %s", (path, size, kind) => {
    const route = routeForFile(path, size, "vesk-asset://localhost/m/a");
    expect(route.kind).toBe(kind);
    if (route.kind === "large") expect(route.format).toBe(path.split(".").pop()!.toLowerCase());
  });

  it("a converted STEP model keeps its GLB path on either route", () => {
    expect(routeForStepGlb("/t/1-1.glb", 10, "u")).toEqual({ kind: "classic", stepGlbPath: "/t/1-1.glb" });
    expect(routeForStepGlb("/t/1-1.glb", LARGE_MODEL_BYTES + 1, "u")).toEqual({
      kind: "large",
      url: "u",
      size: LARGE_MODEL_BYTES + 1,
      format: "glb",
      stepGlbPath: "/t/1-1.glb",
    });
  });

  it.each([
    [1_000_000_000, 8 * GiB, { need: 7, have: 8 }],
    [1_000_000_000, 16 * GiB, null],
    [null, 8 * GiB, null],
    [1_000_000_000, null, null],
  ] as const)("memory warning for %s bytes with %s of memory", (size, memory, want) => {
    expect(memoryWarning(size, memory)).toEqual(want);
  });

  it.each([
    [300_000_000, 3],
    [80_000_000, 2],
    [null, 2],
  ] as const)("a crash on %s bytes asks for %s GB", (size, gb) => {
    expect(crashGigabytes(size)).toBe(gb);
  });

  it.each([
    [5, "5s elapsed"],
    [59, "59s elapsed"],
    [61, "1m 1s elapsed"],
    [3600, "60m 0s elapsed"],
  ])("%s seconds read %s", (s, text) => {
    expect(formatElapsed(en, s)).toBe(text);
  });

  it.each([
    [12.5, "12.5"],
    [0.333, "0.33"],
    [3, "3"],
    [2.999, "3"],
    [1234.56, "1235"],
    [-1000.4, "-1000"],
    [0, "0"],
  ])("%s is shown as %s", (v, text) => {
    expect(formatMeasure(v)).toBe(text);
  });

  it("known codes become their texts; anything else stays as it is", () => {
    expect(stepErrorText(en, "stepEmpty")).toBe("No displayable solids in this file");
    expect(stepErrorText(en, "stepCancelled")).toBe("stepCancelled");
    expect(stepErrorText(en, "No such file or directory")).toBe("No such file or directory");
  });
});
