// Inflates a Grasshopper archive off the page's thread, within the cap.
import { InflateCapExceeded, inflateCapped } from "../../base/inflateCapped";

export const GH_MAX_INFLATED = 268_435_456;

self.onmessage = (event: MessageEvent<ArrayBuffer>) => {
  try {
    const out = inflateCapped(new Uint8Array(event.data), GH_MAX_INFLATED, "raw");
    (self as unknown as Worker).postMessage({ bytes: out.buffer }, [out.buffer as ArrayBuffer]);
  } catch (e) {
    (self as unknown as Worker).postMessage({ error: e instanceof InflateCapExceeded ? "ghSizeLimit" : "ghInvalid" });
  }
};
