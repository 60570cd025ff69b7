"""ezdxf's side of the text listing benchmark: read the drawing and query its TEXT and MTEXT entities.
Prints the seconds it took inside Python (the interpreter's start is not counted)."""
import sys
import time
import ezdxf

start = time.perf_counter()
doc = ezdxf.readfile(sys.argv[1])
texts = [e.dxf.text if e.dxftype() == "TEXT" else e.text for e in doc.modelspace().query("TEXT MTEXT")]
print(time.perf_counter() - start, len(texts))
