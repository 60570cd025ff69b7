// The part of Babel's standalone build the component preview calls.
declare module "@babel/standalone" {
  export function transform(code: string, options: Record<string, unknown>): { code?: string | null };
}
