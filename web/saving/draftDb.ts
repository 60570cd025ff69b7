// The IndexedDB database of drafts: "vesk-drafts", version 1, one object store "drafts" with keys given on
// each write. Every operation opens the database, runs one transaction and closes it again; a database
// that is missing, fails to open or is blocked counts as unavailable for that call.

export const DRAFT_DB_NAME = "vesk-drafts";
const STORE = "drafts";

let factoryOverride: IDBFactory | null | undefined;

// Tests swap the factory (a fresh fake database, or none at all).
export function setDraftDbFactory(factory: IDBFactory | null | undefined): void {
  factoryOverride = factory;
}

function factory(): IDBFactory | null {
  if (factoryOverride !== undefined) return factoryOverride;
  try {
    return typeof indexedDB !== "undefined" && indexedDB ? indexedDB : null;
  } catch {
    return null;
  }
}

export function openDraftDb(): Promise<IDBDatabase | null> {
  const f = factory();
  if (!f) return Promise.resolve(null);
  return new Promise((resolve) => {
    let req: IDBOpenDBRequest;
    try {
      req = f.open(DRAFT_DB_NAME, 1);
    } catch {
      resolve(null);
      return;
    }
    req.onupgradeneeded = () => {
      try {
        const db = req.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
      } catch {
        // The open then fails and answers null below.
      }
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => resolve(null);
    req.onblocked = () => resolve(null);
  });
}

function runTx<T>(
  db: IDBDatabase,
  mode: IDBTransactionMode,
  body: (store: IDBObjectStore) => () => T,
): Promise<{ ok: true; value: T } | { ok: false }> {
  return new Promise((resolve) => {
    let tx: IDBTransaction;
    let result: () => T;
    try {
      tx = db.transaction(STORE, mode);
      result = body(tx.objectStore(STORE));
    } catch {
      resolve({ ok: false });
      return;
    }
    tx.oncomplete = () => {
      try {
        resolve({ ok: true, value: result() });
      } catch {
        resolve({ ok: false });
      }
    };
    tx.onerror = () => resolve({ ok: false });
    tx.onabort = () => resolve({ ok: false });
  });
}

async function withDb<T>(
  mode: IDBTransactionMode,
  body: (store: IDBObjectStore) => () => T,
): Promise<{ ok: true; value: T } | { ok: false; unavailable?: boolean }> {
  const db = await openDraftDb();
  if (!db) return { ok: false, unavailable: true };
  try {
    return await runTx(db, mode, body);
  } finally {
    try {
      db.close();
    } catch {
      // Closing a connection that already went away is harmless.
    }
  }
}

export async function dbGet(key: string): Promise<{ ok: true; value: unknown } | { ok: false; unavailable?: boolean }> {
  return withDb("readonly", (store) => {
    const req = store.get(key);
    return () => req.result as unknown;
  });
}

export async function dbPut(key: string, value: unknown): Promise<boolean> {
  const r = await withDb("readwrite", (store) => {
    store.put(value, key);
    return () => true;
  });
  return r.ok;
}

export async function dbDelete(keys: readonly string[]): Promise<boolean> {
  if (keys.length === 0) return true;
  const r = await withDb("readwrite", (store) => {
    for (const k of keys) store.delete(k);
    return () => true;
  });
  return r.ok;
}

// Every key and value of the store, in key order.
export async function dbEntries(): Promise<{ ok: true; value: [string, unknown][] } | { ok: false; unavailable?: boolean }> {
  return withDb("readonly", (store) => {
    const keysReq = store.getAllKeys();
    const valuesReq = store.getAll();
    return () => {
      const keys = keysReq.result;
      const values = valuesReq.result;
      const out: [string, unknown][] = [];
      keys.forEach((k, i) => {
        if (typeof k === "string") out.push([k, values[i]]);
      });
      return out;
    };
  });
}
