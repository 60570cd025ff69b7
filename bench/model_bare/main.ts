// The yardstick of bench/model_open.mjs: the plainest three.js viewer of a model. Like our views, which load
// their code and make their viewer once a file is dropped, it loads three.js and makes its renderer inside
// the timed span, then fetches the file whole, parses it with three.js's own loader, fits and draws once.
type Opened = { ms: number; setup: number; read: number; parsed: number };

async function openModel(url: string): Promise<Opened> {
  const t0 = performance.now();
  const { show } = await import("./viewer");
  return show(url, t0);
}

(window as unknown as { openModel: typeof openModel }).openModel = openModel;
