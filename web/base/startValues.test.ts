import { afterEach, describe, expect, it } from "vitest";
import { startValues } from "./startValues";

const w = window as unknown as { __VESK_START__?: unknown };

describe("start values", () => {
  afterEach(() => {
    delete w.__VESK_START__;
  });

  it.each([
    ["none given", undefined, {}],
    ["no native chrome", { hasNativeChrome: false }, { hasNativeChrome: false }],
    ["native chrome", { hasNativeChrome: true }, { hasNativeChrome: true }],
    ["a value of the wrong type", { hasNativeChrome: "false" }, {}],
    ["not an object", "hasNativeChrome", {}],
    ["null", null, {}],
    ["unknown keys only", { somethingElse: 1 }, {}],
    ["the media key", { hasNativeChrome: false, mediaKey: "ab12" }, { hasNativeChrome: false, mediaKey: "ab12" }],
    ["an empty or ill-typed media key", { mediaKey: "" }, {}],
    ["a media key that is not text", { mediaKey: 12 }, {}],
    ["the load host and secret", { assetHost: "page-ab12", assetSecret: "ab12" }, { assetHost: "page-ab12", assetSecret: "ab12" }],
    ["a host that is not a plain name", { assetHost: "evil.example/x" }, {}],
    ["the platform word", { platform: "linux" }, { platform: "linux" }],
    ["an empty or ill-typed platform", { platform: 3 }, {}],
  ])("%s", (_name, given, expected) => {
    if (given !== undefined) w.__VESK_START__ = given;
    expect(startValues()).toEqual(expected);
  });
});
