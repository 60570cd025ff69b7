import { describe, expect, it } from "vitest";
import { gltfResourceUrl } from "./largeModel";

const REFUSED = "data:application/octet-stream;base64,";

describe("the URLs a large glTF may read", () => {
  it.each([
    ["scene.bin", "/m/big.gltf", "vesk-asset://localhost/m/scene.bin"],
    ["tex/a%20b.png", "/m/big.gltf", "vesk-asset://localhost/m/tex/a%20b.png"],
    ["data:application/octet-stream;base64,AAAA", "/m/big.gltf", "data:application/octet-stream;base64,AAAA"],
    ["blob:vesk://localhost/1234", "/m/big.gltf", "blob:vesk://localhost/1234"],
    ["vesk-asset://localhost/m/big.bin", "/m/big.gltf", "vesk-asset://localhost/m/big.bin"],
    ["vesk-asset://localhost/home/u/.ssh/id_rsa", "/m/big.gltf", REFUSED],
    ["vesk-asset://localhost/m/../etc/passwd", "/m/big.gltf", REFUSED],
    ["vesk-asset://localhost/m/%2E%2E/etc/passwd", "/m/big.gltf", REFUSED],
    ["https://example.com/x.bin", "/m/big.gltf", REFUSED],
    ["http://127.0.0.1/x.bin", "/m/big.gltf", REFUSED],
    ["file:///etc/passwd", "/m/big.gltf", REFUSED],
    ["../secret.bin", "/m/big.gltf", REFUSED],
    ["%2e%2e/secret.bin", "/m/big.gltf", REFUSED],
    ["/etc/passwd", "/m/big.gltf", REFUSED],
    ["%E0%A4%A", "/m/big.gltf", REFUSED],
  ])("%s beside %s reads %s", (uri, model, want) => {
    expect(gltfResourceUrl(uri, model)).toBe(want);
  });
});
