import { describe, expect, it } from "vitest";
import { decideRevision, documentIdFor, identifyDocument } from "./identity";

describe("identifyDocument", () => {
  it("gives Windows paths that differ in case, slashes and a trailing separator one identity", () => {
    const a = identifyDocument("C:/Users/A/Doc.MD", "windows");
    const b = identifyDocument("c:\\users\\a\\doc.md\\", "windows");
    expect(a.documentId).toBe("file:c:\\users\\a\\doc.md");
    expect(b.documentId).toBe(a.documentId);
    expect(a.requestedPath).toBe("C:\\Users\\A\\Doc.MD");
  });

  it.each([
    ["\\\\server\\\\share\\", "\\\\server\\share"],
    ["C:\\", "C:\\"],
    ["\\\\", "\\\\"],
    ["//srv/share/x/", "\\\\srv\\share\\x"],
  ])("Windows %j normalises to %j", (input, want) => {
    expect(identifyDocument(input, "windows").requestedPath).toBe(want);
  });

  it("keeps letter case elsewhere and collapses slashes", () => {
    expect(identifyDocument("/Users/a//b/", "mac").requestedPath).toBe("/Users/a/b");
    expect(identifyDocument("/", "linux").requestedPath).toBe("/");
    expect(identifyDocument("/a/X.md", "linux").documentId).not.toBe(identifyDocument("/a/x.md", "linux").documentId);
  });

  it("normalises to NFC", () => {
    expect(identifyDocument("/a/e\u0301.md", "linux").documentId).toBe(identifyDocument("/a/\u00e9.md", "linux").documentId);
  });

  it("flags a real path whose canonical form differs", () => {
    const id = identifyDocument("/a/link.md", "linux", "/b/real.md");
    expect(id.aliasPolicy).toBe("keep-requested-path");
    expect(id.aliasRisk).toBe(true);
    expect(identifyDocument("C:\\A.md", "windows", "c:\\a.md").aliasRisk).toBe(false);
  });

  it("guesses the platform from the path form for documentIdFor", () => {
    expect(documentIdFor("C:\\A\\B.md")).toBe("file:c:\\a\\b.md");
    expect(documentIdFor("/A/B.md")).toBe("file:/A/B.md");
  });
});

describe("decideRevision", () => {
  const id = identifyDocument("/a/doc.md", "linux");
  const current = { documentId: id.documentId, fingerprint: "fp1", generation: 4, requestId: "open:1" };

  it.each([
    ["same fingerprint, not forced", current, "fp1", false, "unchanged", 4],
    ["same fingerprint, forced", current, "fp1", true, "apply", 5],
    ["changed fingerprint", current, "fp2", false, "apply", 5],
    ["another document", { ...current, documentId: "file:/other" }, "fp1", false, "apply", 1],
    ["no current revision", null, "fp1", false, "apply", 1],
  ] as const)("%s", (_n, cur, fp, force, outcome, generation) => {
    const r = decideRevision(id, cur, fp, "open:9", force);
    expect(r.outcome).toBe(outcome);
    expect(r.revision.generation).toBe(generation);
    if (outcome === "apply") expect(r.revision).toMatchObject({ documentId: id.documentId, fingerprint: fp, requestId: "open:9" });
    else expect(r.revision).toBe(cur);
  });
});
