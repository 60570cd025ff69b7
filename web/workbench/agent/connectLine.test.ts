import { describe, expect, it } from "vitest";
import { translatorFor } from "../../base/i18n";
import { connectLine, shellWord } from "./connectLine";
import "../strings";

describe("the connect line", () => {
  it.each([
    ["/home/ann/vesk/build/vesk-cli", "sh /home/ann/vesk/build/vesk-cli/connect.sh ("],
    ["/home/ann/my apps/vesk-cli", "sh '/home/ann/my apps/vesk-cli/connect.sh' ("],
    ["/tmp/it's/vesk-cli", "sh '/tmp/it'\\''s/vesk-cli/connect.sh' ("],
    ["/tmp/$(touch x)/vesk-cli", "sh '/tmp/$(touch x)/vesk-cli/connect.sh' ("],
  ])("names the script beside the program in %s as one shell word", (dir, expected) => {
    expect(connectLine(translatorFor("en"), dir)).toContain(expected);
  });

  it("leaves plain paths bare and quotes everything else", () => {
    expect(shellWord("/usr/lib/vesk-cli/connect.sh")).toBe("/usr/lib/vesk-cli/connect.sh");
    expect(shellWord("/a b")).toBe("'/a b'");
  });
});
