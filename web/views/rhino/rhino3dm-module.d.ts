// The ES module build of rhino3dm; its typings describe the CommonJS entry.
declare module "rhino3dm/rhino3dm.module.js" {
  const rhino3dm: (options?: { locateFile?: (name: string) => string }) => Promise<unknown>;
  export default rhino3dm;
}
