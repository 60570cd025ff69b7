// What the web page view offers the save flow: the page as the visual editor now holds it.
export interface HtmlViewHandle {
  getHtml(): string | null | Promise<string | null>;
}
