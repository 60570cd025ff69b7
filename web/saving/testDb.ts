// A fresh in-memory draft database per test, or none, or one whose every transaction fails.
import { IDBFactory } from "fake-indexeddb";
import { setDraftDbFactory } from "./draftDb";

export function freshDraftDb(): IDBFactory {
  const f = new IDBFactory();
  setDraftDbFactory(f);
  return f;
}

export function noDraftDb(): void {
  setDraftDbFactory(null);
}

export function brokenDraftDb(): void {
  setDraftDbFactory({
    open() {
      throw new Error("disk I/O error");
    },
  } as unknown as IDBFactory);
}
