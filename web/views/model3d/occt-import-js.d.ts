// occt-import-js ships no types: its factory takes Emscripten's module options and resolves with the module.
declare module "occt-import-js" {
  const occtimportjs: (options?: Record<string, unknown>) => Promise<unknown>;
  export default occtimportjs;
}
