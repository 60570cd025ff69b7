import { useState } from "react";
import { ImeGuard } from "../base/imeGuard";

// A guard for one text box: pass `onCompositionStart`/`onCompositionEnd` to it and ask `isComposing` on Enter.
export function useImeGuard() {
  const [guard] = useState(() => new ImeGuard());
  return {
    onCompositionStart: () => guard.start(),
    onCompositionEnd: () => guard.end(),
    isComposing: (event: { isComposing?: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean } }) =>
      guard.isComposing({ isComposing: event.isComposing ?? event.nativeEvent?.isComposing, keyCode: event.keyCode }),
  };
}
