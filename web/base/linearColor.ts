// A colour written as 0xRRGGBB in sRGB, as three.js works with it: in linear components.
import { Color } from "three";

export function linearColor(hex: number): Color {
  const c = new Color();
  c.setRGB(((hex >> 16) & 0xff) / 255, ((hex >> 8) & 0xff) / 255, (hex & 0xff) / 255);
  return c.convertSRGBToLinear();
}
