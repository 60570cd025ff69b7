// Types of the synthetic long document shared by the typing benchmark and the editor tests.
export function makeLargeMarkdown(bytes?: number): string;
