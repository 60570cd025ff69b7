import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invokeCommand, listen } from "./shell/ipc";
import { installLinkOpener } from "./shell/opener";

installLinkOpener();

// Until the document views arrive, the page shows what the native side queued for it.
function App() {
  const [pending, setPending] = useState<string[]>([]);
  useEffect(() => {
    let stop: (() => void) | undefined;
    const drain = () =>
      invokeCommand<string[]>("take_pending_open").then(
        (paths) => paths.length && setPending((old) => [...old, ...paths]),
        () => {},
      );
    void listen("open-pending", () => void drain()).then((u) => (stop = u));
    void drain();
    return () => stop?.();
  }, []);
  return (
    <main className="vesk-app" data-testid="app">
      <h1>Tavren·Vesk</h1>
      <ul data-testid="pending-open">
        {pending.map((p, i) => (
          <li key={i}>{p}</li>
        ))}
      </ul>
    </main>
  );
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  requestAnimationFrame(() => document.documentElement.setAttribute("data-vesk-painted", "1"));
}
