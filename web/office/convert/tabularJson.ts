// Whether a JSON text is a table: a non-empty array of records. Read before a conversion is offered a text.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isTabularJson(text: string): boolean {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.length > 0 && value.every(isRecord);
  } catch {
    return false;
  }
}
