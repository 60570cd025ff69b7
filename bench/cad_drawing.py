"""Writes a large drawing for the CAD benchmarks with ezdxf: rows of lines, circles, texts and multi-line
texts until the file reaches the asked size. Usage: cad_drawing.py OUT.dxf MEGABYTES"""
import os
import sys
import ezdxf

out, megabytes = sys.argv[1], float(sys.argv[2])
doc = ezdxf.new("R2010")
doc.layers.add("GEOMETRY", color=1)
doc.layers.add("NOTES", color=3)
msp = doc.modelspace()
# Roughly 540 bytes of DXF per cell (ezdxf 0.18, R2010).
cells = int(megabytes * 1024 * 1024 / 540)
side = int(cells ** 0.5) + 1
for i in range(cells):
    x, y = (i % side) * 30.0, (i // side) * 30.0
    msp.add_line((x, y), (x + 20, y), dxfattribs={"layer": "GEOMETRY"})
    msp.add_circle((x + 10, y + 10), 5, dxfattribs={"layer": "GEOMETRY"})
    msp.add_text(f"T{i} 20%%dC", dxfattribs={"layer": "NOTES", "height": 2}).set_placement((x, y + 2))
    msp.add_mtext(f"{{\\fArial;M{i}}}\\P第二行", dxfattribs={"layer": "NOTES", "char_height": 2, "insert": (x, y + 25)})
doc.saveas(out)
print(os.path.getsize(out))
