import { act } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { ReactPreview } from "./ReactPreview";

const mount = mountPoint();

async function until(check: () => boolean) {
  for (let i = 0; i < 3000 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(check()).toBe(true);
}

function show(source: string, onError = vi.fn()) {
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <ReactPreview source={source} onError={onError} />
      </LanguageProvider>,
    ),
  );
  return onError;
}

describe("ReactPreview", () => {
  // Babel's standalone build and Tailwind's are large; on a loaded machine loading them takes seconds.
  beforeAll(() => Promise.all([import("@babel/standalone"), import("@tailwindcss/browser?raw")]), 120000);

  it("shows a compiled component in a frame of its own origin", async () => {
    show("export default function App() { return <p className='p-4'>hi</p>; }");
    expect(mount.host.textContent).toBe("Compiling preview…");
    await until(() => mount.host.querySelector("iframe") !== null);
    const frame = mount.host.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.title).toBe("react-preview");
    expect(frame.getAttribute("data-reading-copy")).toBe("unsupported");
    expect(frame.getAttribute("srcdoc")).toContain('<script type="importmap">');
  });

  it("a syntax error shows the failure with Babel's message and calls onError", async () => {
    const onError = show("export default function App() { return <div>; }");
    await until(() => onError.mock.calls.length > 0);
    expect(mount.host.textContent).toContain("Can't render this component to a web page (switch to Source to view/edit)");
    expect(mount.host.querySelector("pre")?.textContent).toBe(onError.mock.calls[0]![0]);
    expect(mount.host.querySelector("iframe")).toBeNull();
  });

  it("drops the result for an older source", async () => {
    const onError = show("export default function App() { return <div>; }");
    show("export default function App() { return <p>ok</p>; }", onError);
    await until(() => mount.host.querySelector("iframe") !== null);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(onError).not.toHaveBeenCalled();
    expect(mount.host.querySelector("iframe")?.getAttribute("srcdoc")).toContain("data:text/javascript;base64,");
  });
});
