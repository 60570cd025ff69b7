#!/usr/bin/env bash
# The 3D views' environment map: six small neutral studio faces (posx, negx, posy, negy, posz, negz), light
# above, darker below, made with ImageMagick. They light models and are never shown as background.
set -euo pipefail
cd "$(dirname "$0")"
side() { convert -size 64x64 gradient:"$1"-"$2" -depth 8 -strip -define png:exclude-chunks=date,time "$3"; }
side '#f2f2f0' '#8f8f8c' posx.png
side '#f2f2f0' '#8f8f8c' negx.png
convert -size 64x64 xc:'#fafaf8' -depth 8 -strip -define png:exclude-chunks=date,time posy.png
convert -size 64x64 xc:'#7a7a78' -depth 8 -strip -define png:exclude-chunks=date,time negy.png
side '#eeeeec' '#8a8a88' posz.png
side '#e6e6e4' '#858583' negz.png
