// A read started before anyone asks for it: the scene worker starts reading the text face as soon as it
// starts, while the page still reads or converts the drawing, and the viewer library's own fetch of that URL
// (made only once a text needs a character) is answered from it. The early read serves one fetch; a failed
// one leaves the library to its own fetch, which then reports the failure as it would have.

type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export function withEarlyRead(fetchImpl: Fetch, url: string): Fetch {
  let early: Promise<ArrayBuffer> | null = fetchImpl(url).then((response) => {
    if (!response.ok) throw new Error(`early read answered ${response.status}`);
    return response.arrayBuffer();
  });
  // Nobody may ever ask (a drawing without text): its failure is not an unhandled rejection.
  early.catch(() => {});
  return (input, init) => {
    const target = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!early || target !== url) return fetchImpl(input, init);
    const bytes = early;
    early = null;
    return bytes.then(
      (body) => new Response(body, { status: 200 }),
      () => fetchImpl(input, init),
    );
  };
}
