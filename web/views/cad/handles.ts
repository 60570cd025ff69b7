import { createRef, type MutableRefObject } from "react";
import type { CadViewApi } from "./CadView";

// The mounted view's handle per drawing: the view's own buttons and the save-as flow's producer both save
// through it.
const handles = new Map<string, MutableRefObject<CadViewApi | null>>();

export function handleFor(path: string): MutableRefObject<CadViewApi | null> {
  let ref = handles.get(path);
  if (!ref) {
    ref = createRef<CadViewApi | null>() as MutableRefObject<CadViewApi | null>;
    handles.set(path, ref);
  }
  return ref;
}
