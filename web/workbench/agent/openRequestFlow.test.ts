import { describe, expect, it } from "vitest";
import { OpenRequestFlow, type OpenDocumentView, type OpenFlowDeps, type RequestFile } from "./openRequestFlow";
import type { OpenResult } from "./openRequests";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const iso = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();
const id = (n: number) => `cli-request-${String(n).padStart(8, "0")}`;
const request = (n: number, path: string, atOffset = 0) => ({
  name: `open-request-${id(n)}.json`,
  content: JSON.stringify({ version: 1, requestId: id(n), path, at: iso(atOffset) }),
});

// A data folder and a shell in memory: opening a path makes a revision carrying the request id.
class Harness {
  files: RequestFile[] = [];
  appData = new Map<string, string>();
  results = new Map<string, OpenResult>();
  removed: string[] = [];
  opened: string[] = [];
  token: string | null = null;
  doc: OpenDocumentView | null = null;
  error: string | null = null;
  unsaved = false;
  conflict = false;
  viewTakes = true;
  diskFingerprint = "fp:1";
  writeFailures = 0;
  folders = new Set<string>();
  missing = new Set<string>();
  now = NOW;
  openFails: string | null = null;

  deps: OpenFlowDeps = {
    invoke: async <T>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
      switch (name) {
        case "list_open_request_files":
          return this.files.filter((f) => !this.removed.includes(f.name)) as T;
        case "read_app_data":
          return (this.appData.get(String(args.name)) ?? "") as T;
        case "remove_open_request_file":
          this.removed.push(String(args.name));
          return null as T;
        case "write_open_result_file": {
          if (this.writeFailures > 0) {
            this.writeFailures--;
            throw "disk full";
          }
          const name = String(args.name);
          if (this.appData.has(name)) throw "OPEN_RESULT_TERMINAL_EXISTS";
          this.appData.set(name, String(args.content));
          this.results.set(name.slice("open-result-".length, -".json".length), JSON.parse(String(args.content)));
          return null as T;
        }
        case "is_directory":
          return this.folders.has(String(args.path)) as T;
        case "stat_files":
          return ((args.paths as string[]).filter((p) => !this.missing.has(p)).map((p) => ({ path: p }))) as T;
      }
      throw new Error("unexpected " + name);
    },
    open: async (path, options) => {
      this.opened.push(path);
      this.token = options.requestId ?? "open:legacy";
      if (this.openFails) {
        this.error = this.openFails;
        return;
      }
      if (this.doc?.path === path && this.unsaved) return;
      const generation = this.doc?.path === path ? this.doc.revision!.generation + 1 : 1;
      const kind = path.endsWith(".zip") ? "archive" : "markdown";
      this.doc = { path, kind, revision: { documentId: "file:" + path, fingerprint: this.diskFingerprint, generation, requestId: this.token } };
    },
    currentToken: () => this.token,
    currentDocument: () => this.doc,
    openError: () => this.error,
    documentIdFor: (path) => "file:" + path,
    hasUnsavedWork: () => this.unsaved,
    conflictActive: () => this.conflict,
    viewTakesDocument: () => this.viewTakes,
    recheck: async () => this.diskFingerprint,
    now: () => this.now,
  };

  flow = new OpenRequestFlow(this.deps);

  async cycle(): Promise<void> {
    await this.flow.poll();
    await this.flow.settled();
  }

  async ready(): Promise<void> {
    await this.flow.viewReady(this.doc!.path, this.doc!.revision!.generation);
    await this.flow.settled();
  }
}

describe("open request flow", () => {
  it("opens a request and answers applied once the view is ready", async () => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md")];
    await h.cycle();
    expect(h.opened).toEqual(["/tmp/a.md"]);
    expect(h.results.size).toBe(0);
    await h.ready();
    expect(h.results.get(id(1))).toMatchObject({ status: "applied", fingerprint: "fp:1", generation: 1, documentId: "file:/tmp/a.md", path: "/tmp/a.md" });
    expect(h.removed).toContain(`open-request-${id(1)}.json`);
    // A second ready report answers nothing more, and the next cycle does not open the request again.
    await h.ready();
    await h.cycle();
    expect(h.opened).toHaveLength(1);
  });

  it("opens the newest of three and supersedes the others", async () => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md", -3000), request(3, "/tmp/c.md", -1000), request(2, "/tmp/b.md", -2000)];
    await h.cycle();
    expect(h.opened).toEqual(["/tmp/c.md"]);
    for (const n of [1, 2]) expect(h.results.get(id(n))).toMatchObject({ status: "failed", code: "superseded", retryable: true });
    expect(h.results.has(id(3))).toBe(false);
    await h.ready();
    expect(h.results.get(id(3))?.status).toBe("applied");
  });

  it("a newer request supersedes the pending one", async () => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md", -1000)];
    await h.cycle();
    h.files = [request(2, "/tmp/b.md")];
    await h.cycle();
    expect(h.results.get(id(1))?.code).toBe("superseded");
    await h.ready();
    expect(h.results.get(id(2))?.status).toBe("applied");
  });

  it("one id with two payloads is a collision and opens nothing", async () => {
    const h = new Harness();
    const a = request(1, "/tmp/a.md");
    h.files = [a, { name: "open-request-copy.json", content: a.content }];
    await h.cycle();
    expect(h.opened).toEqual(["/tmp/a.md"]); // the same payload twice is one request
    const c = new Harness();
    c.files = [a, { name: "open-request-other.json", content: request(1, "/tmp/b.md").content }];
    await c.cycle();
    expect(c.opened).toEqual([]);
    expect(c.results.get(id(1))).toMatchObject({ status: "failed", code: "id-collision", retryable: false });
  });

  it("a request answered before is not opened again", async () => {
    const h = new Harness();
    const r = request(1, "/tmp/a.md");
    h.appData.set(
      `open-result-${id(1)}.json`,
      JSON.stringify({ version: 1, requestId: id(1), path: "/tmp/a.md", requestAt: iso(0), status: "failed", completedAt: iso(5), code: "read-failed", reason: "x" }),
    );
    h.files = [r];
    await h.cycle();
    expect(h.opened).toEqual([]);
    expect(h.removed).toEqual([r.name]);
  });

  it.each<[string, (h: Harness) => void, Partial<OpenResult>]>([
    ["unsaved edits of the same document", (h) => (h.unsaved = true), { status: "conflict", code: "local-draft-active", fingerprint: "fp:1", generation: 1 }],
    ["unsaved edits and a recorded conflict", (h) => ((h.unsaved = true), (h.conflict = true)), { status: "conflict", code: "dirty-external-change" }],
  ])("reopening the shown document: %s", async (_name, arrange, expected) => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md", -1000)];
    await h.cycle();
    await h.ready();
    arrange(h);
    h.files = [request(2, "/tmp/a.md")];
    await h.cycle();
    expect(h.results.get(id(2))).toMatchObject(expected);
  });

  it.each<[string, (h: Harness) => void, string, string?]>([
    ["a relative path", (h) => (h.files = [request(1, "tmp/a.md")]), "open-failed"],
    ["a folder", (h) => (h.folders.add("/tmp/a.md"), (h.files = [request(1, "/tmp/a.md")])), "open-failed"],
    ["a missing file", (h) => (h.missing.add("/tmp/a.md"), (h.files = [request(1, "/tmp/a.md")])), "open-failed"],
    ["the open function failing", (h) => ((h.openFails = "Permission denied (os error 13)"), (h.files = [request(1, "/tmp/a.md")])), "open-failed", "Permission denied (os error 13)"],
    ["a kind without ready reports", (h) => (h.files = [request(1, "/tmp/a.zip")]), "viewer-ready-unsupported"],
    ["a document no view takes", (h) => ((h.viewTakes = false), (h.files = [request(1, "/tmp/a.md")])), "viewer-ready-unsupported"],
  ])("fails at once for %s", async (_name, arrange, code, reason) => {
    const h = new Harness();
    arrange(h);
    await h.cycle();
    expect(h.results.get(id(1))).toMatchObject({ status: "failed", code, ...(reason ? { reason } : {}) });
  });

  it.each<[string, (h: Harness) => Promise<void>, string, boolean]>([
    ["the file changed before ready", async (h) => ((h.diskFingerprint = "fp:2"), await h.ready()), "source-changed-during-render", true],
    ["the re-check failing", async (h) => ((h.deps.recheck = async () => Promise.reject(new Error("gone"))), await h.ready()), "ready-recheck-failed", true],
    ["the view failing", async (h) => (h.flow.viewError("/tmp/a.md", "bad file"), await h.flow.settled()), "render-failed", true],
    ["the document closed", async (h) => (h.flow.documentDropped(), await h.flow.settled()), "open-cancelled", false],
  ])("after the open: %s", async (_name, act, code, retryable) => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md")];
    await h.cycle();
    await act(h);
    expect(h.results.get(id(1))).toMatchObject({ status: "failed", code, retryable });
  });

  it("keeps a long error text within the result file's size", async () => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md")];
    await h.cycle();
    h.flow.viewError("/tmp/a.md", "x".repeat(70_000));
    await h.flow.settled();
    const r = h.results.get(id(1))!;
    expect(r.code).toBe("render-failed");
    expect(JSON.stringify(r, null, 2).length).toBeLessThan(65_536);
  });

  it("answers a request stamped ahead of the clock, dated no earlier than it", async () => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md", 30_000)];
    await h.cycle();
    await h.ready();
    const r = h.results.get(id(1))!;
    expect(r.status).toBe("applied");
    expect(Date.parse(r.completedAt)).toBeGreaterThanOrEqual(Date.parse(r.requestAt));
  });

  it("deletes invalid and legacy-shaped request files, and serves the legacy file without a result", async () => {
    const h = new Harness();
    h.files = [
      { name: "open-request-junk.json", content: "{" },
      { name: "open-request-old.json", content: request(9, "/tmp/z.md", -121_000).content },
      { name: "open-request-legacy.json", content: JSON.stringify({ path: "/tmp/l.md", at: iso(0) }) },
    ];
    h.appData.set("open-request.json", JSON.stringify({ path: "/tmp/legacy.md", at: iso(-5) }));
    await h.cycle();
    expect(h.removed.sort()).toEqual(["open-request-junk.json", "open-request-legacy.json", "open-request-old.json"]);
    expect(h.opened).toEqual(["/tmp/legacy.md"]);
    await h.cycle();
    expect(h.opened).toEqual(["/tmp/legacy.md"]); // once per distinct time
    expect(h.results.size).toBe(0);
  });

  it("retries a failed publish a bounded number of times", async () => {
    const h = new Harness();
    h.writeFailures = 1;
    h.files = [request(1, "/tmp/a.md")];
    await h.cycle();
    await h.ready();
    expect(h.results.size).toBe(0);
    // The request is unknown again, so the next cycle takes it up and answers it.
    await h.cycle();
    await h.ready();
    expect(h.results.get(id(1))?.status).toBe("applied");

    const g = new Harness();
    g.writeFailures = 100;
    g.files = [request(1, "/tmp/a.md")];
    for (let i = 0; i < 6; i++) {
      await g.cycle();
      await g.ready();
    }
    expect(g.opened).toHaveLength(3);
    expect(g.removed).toContain(`open-request-${id(1)}.json`);
  });
});

describe("the shell's side of a request", () => {
  it("answers through answerOpenRequest once, and names the document it serves", async () => {
    const h = new Harness();
    h.files = [request(1, "/tmp/a.md")];
    await h.cycle();
    expect(h.flow.serves("/tmp/a.md")).toBe(true);
    expect(h.flow.serves("/tmp/b.md")).toBe(false);
    const pending = h.flow.pendingRequest!;
    h.flow.answerOpenRequest({ request: pending, status: "failed", code: "open-failed", reason: "EACCES" });
    h.flow.answerOpenRequest({ request: pending, status: "failed", code: "open-cancelled" });
    await h.flow.settled();
    expect(h.results.get(id(1))).toMatchObject({ code: "open-failed", reason: "EACCES" });
    expect(h.flow.serves("/tmp/a.md")).toBe(false);
  });
});
