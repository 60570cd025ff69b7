import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { mountPoint } from "../../../document/testMount";
import { LanguageProvider } from "../../../document/language";
import { MarkdownPreview } from "./MarkdownPreview";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const dom = mountPoint();

function show(props: Parameters<typeof MarkdownPreview>[0], lang: "en" | "zh" = "en") {
  act(() =>
    dom.root.render(
      <LanguageProvider lang={lang}>
        <MarkdownPreview {...props} />
      </LanguageProvider>,
    ),
  );
  return dom.host.querySelector(".md-theme-minimal") as HTMLElement;
}

describe("MarkdownPreview", () => {
  it("shows the rendered document with its local images as asset URLs", () => {
    const view = show({ source: "# Title\n\n![a](img/a b.png)\n\n[web](https://e.com)", path: "/home/u/doc.md" });
    expect(view.className).toBe("md-theme-minimal lang-en");
    expect(view.getAttribute("data-reading-copy")).toBe("supported");
    expect(view.querySelector("h1")!.id).toBe("title");
    expect(view.querySelector(".md-heading-anchor")).not.toBeNull();
    const view2 = show({ source: "![a](<img/a b.png>)", path: "/home/u/doc.md" }, "zh");
    expect(view2.className).toBe("md-theme-minimal lang-zh");
    expect(view2.querySelector("img")!.getAttribute("src")).toBe("vesk-asset://localhost/home/u/img/a%20b.png");
    expect(view2.querySelector("img")!.getAttribute("loading")).toBe("lazy");
  });

  it("reports ready on the next frame, and a replaced render cancels the call", () => {
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const caf = vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => {
      frames[id - 1] = () => {};
    });
    const onReady = vi.fn();
    show({ source: "a", path: "", onReady });
    show({ source: "b", path: "", onReady });
    expect(onReady).not.toHaveBeenCalled();
    frames.forEach((f) => f(0));
    expect(onReady).toHaveBeenCalledTimes(1);
    raf.mockRestore();
    caf.mockRestore();
  });

  it("takes over clicks on fragment links and leaves modified clicks alone", () => {
    const view = show({ source: "[go](#sec-2)\n\n[top](#)\n\n# Intro\n\n## Sec 2\n\n<a name=\"old\">x</a> [old](#old)" });
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id || this.getAttribute("name") || this.className);
    };
    const links = view.querySelectorAll("a");
    const click = (a: Element, init: MouseEventInit = {}) => {
      const e = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      a.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(click(links[0])).toBe(true);
    expect(window.location.hash).toBe("#sec-2");
    expect(click(links[1])).toBe(true);
    const old = Array.from(links).find((a) => a.getAttribute("href") === "#old")!;
    expect(click(old)).toBe(true);
    expect(scrolled).toEqual(["sec-2", "md-theme-minimal lang-en", "old"]);
    expect(click(links[0], { ctrlKey: true })).toBe(false);
  });
});
