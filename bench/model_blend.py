# Run by bench/model_inputs.mjs inside Blender:
#   blender -b --factory-startup --python model_blend.py -- <out.blend> <out.glb> <grid>
# The terrain of the GLB benchmark as one Blender mesh (set by arrays, not by operators, which would take
# minutes), saved as a plain .blend and exported by Blender's own glTF exporter.
import sys

import bpy
import numpy as np

blend_out, glb_out, n = sys.argv[sys.argv.index("--") + 1:][:3]
n = int(n)

bpy.ops.wm.read_factory_settings(use_empty=True)

i, j = np.meshgrid(np.arange(n, dtype=np.float64), np.arange(n, dtype=np.float64))
h = 20 * np.sin(i * 0.021) * np.cos(j * 0.017) + 6 * np.sin((i + j) * 0.09)
# Millimetres of the GLB terrain, as metres here.
co = (np.stack([i, j, h], axis=-1).reshape(-1, 3) * 0.001).astype(np.float32)

a = (np.arange(n - 1)[None, :] + np.arange(n - 1)[:, None] * n).ravel()
tris = np.stack([a, a + 1, a + n + 1, a, a + n + 1, a + n], axis=-1).reshape(-1, 3).astype(np.int32)

mesh = bpy.data.meshes.new("Terrain")
mesh.vertices.add(len(co))
mesh.vertices.foreach_set("co", co.ravel())
mesh.loops.add(tris.size)
mesh.loops.foreach_set("vertex_index", tris.ravel())
mesh.polygons.add(len(tris))
mesh.polygons.foreach_set("loop_start", np.arange(0, tris.size, 3, dtype=np.int32))
mesh.polygons.foreach_set("loop_total", np.full(len(tris), 3, dtype=np.int32))
mesh.update(calc_edges=True)
mesh.validate()

material = bpy.data.materials.new("Ground")
material.use_nodes = True
material.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0.55, 0.6, 0.5, 1)
mesh.materials.append(material)

ob = bpy.data.objects.new("Terrain", mesh)
bpy.context.scene.collection.objects.link(ob)

bpy.ops.wm.save_as_mainfile(filepath=blend_out, compress=False)
bpy.ops.export_scene.gltf(filepath=glb_out, export_format="GLB", use_selection=False)
print("triangles", len(tris))
