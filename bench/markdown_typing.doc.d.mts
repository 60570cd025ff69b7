// Types of the synthetic long document shared by the typing benchmark and the editor tests.
export function makeLargeMarkdown(bytes?: number): string;
// Page script: the caret at the end of a paragraph in the middle of the editor; its argument moves it on.
export const FOCUS_MIDDLE_PARAGRAPH: string;
