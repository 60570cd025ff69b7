import { describe, expect, it } from "vitest";
import { translatorFor } from "../base/i18n";
import { menuLabels } from "./menuLabels";

describe("native menu labels", () => {
  it("labels the native menu in English", () => {
    expect(Object.values(menuLabels(translatorFor("en")))).toEqual([
      "File", "View", "Edit", "Window", "Help", "New", "Open…", "Save", "Save As…", "Close File", "Check for Updates",
      "Preview / Edit", "HTML Source",
    ]);
  });
});
