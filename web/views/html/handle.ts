// What the web page view offers the save flow: the page as the visual editor now holds it.
export interface HtmlViewHandle {
  getHtml(): string | null | Promise<string | null>;
  // Focus the page and run its own undo or redo, as an edit.
  undo?(): void;
  redo?(): void;
}
