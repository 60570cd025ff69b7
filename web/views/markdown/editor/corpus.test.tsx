// Issue 15: on real Markdown files from Debian packages' documentation (tests/fixtures/markdown-corpus,
// listed with their packages and licences in SOURCES.md), every block the user did not touch keeps its
// loaded bytes. For each file, in the real editor: a word appended to a few plain paragraphs spread
// through it, one paragraph deleted, the first item of a list and a cell of a table edited; each edit
// published as the save key publishes it, compared line by line with the file, and undone back to the
// file's exact bytes.

import { describe, expect, it } from "vitest";
import { checkCorpusFile, corpusFiles, type CorpusResult } from "./corpusCheck";

const files = corpusFiles();
const totals: CorpusResult = { failures: [], paragraphs: 0, richParagraphs: 0, listEdits: 0, tableEdits: 0, deletions: 0 };

describe("the editor on real Markdown files", () => {
  it("has at least 40 of them", () => {
    expect(files.length).toBeGreaterThanOrEqual(40);
  });

  it.each(files)("%s: untouched blocks keep their bytes", async (file) => {
    const r = await checkCorpusFile(file);
    totals.paragraphs += r.paragraphs;
    totals.richParagraphs += r.richParagraphs;
    totals.listEdits += r.listEdits;
    totals.tableEdits += r.tableEdits;
    totals.deletions += r.deletions;
    expect(r.failures).toEqual([]);
  }, 60_000);

  it("edited paragraphs, lists and tables in most of them", () => {
    expect(totals.paragraphs).toBeGreaterThanOrEqual(150);
    expect(totals.richParagraphs).toBeGreaterThanOrEqual(80);
    expect(totals.deletions).toBeGreaterThanOrEqual(40);
    expect(totals.listEdits).toBeGreaterThanOrEqual(30);
    expect(totals.tableEdits).toBeGreaterThanOrEqual(6);
  });
});
