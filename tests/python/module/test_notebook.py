"""Clips and layers show as pictures in a notebook run by nbclient in a real IPython kernel
started from this interpreter."""

import json
import os
import struct
import sys

import pytest

import vorlen_writer as vw
from Vorlen import VorlenFile

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")

# The kernel is a second, uninstrumented interpreter: under the sanitizer runtime it would
# only test the runtime's preloading.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="the kernel process does not run under the sanitizer runtime")


def png_size(data):
    return struct.unpack(">II", data[16:24])


def test_clip_and_layer_cells_show_png(tmp_path, monkeypatch):
    frames = [vw.DbodFrame(vw.gradient(30, 40, s)) for s in range(3)]
    path = tmp_path / "nb.vorlen"
    vw.Project(width=40, height=30, clips=[vw.Clip("Shot", layers=[
        vw.Layer("Ink", frame_offset=1, frames=frames + [vw.RepeatFrame(mode=1, count=0)])])]).write(path)

    kernel_dir = tmp_path / "jupyter" / "kernels" / "vorlen-test"
    kernel_dir.mkdir(parents=True)
    (kernel_dir / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "Vorlen tests", "language": "python",
        "env": {"PYTHONPATH": os.pathsep.join(sys.path[1:] if sys.path[0] == "" else sys.path)}}))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path / "jupyter"))
    monkeypatch.setenv("JUPYTER_RUNTIME_DIR", str(tmp_path / "runtime"))

    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(f"import Vorlen\nf = Vorlen.VorlenFile({str(path)!r})\nf[0]"),
                nbformat.v4.new_code_cell("f[0][0]"),
                nbformat.v4.new_code_cell("f.close()\nf[0]")]
    nbclient.NotebookClient(nb, kernel_name="vorlen-test", timeout=120,
                            resources={"metadata": {"path": str(tmp_path)}}).execute()

    def outputs(cell):
        (result,) = [o for o in cell.outputs if o.output_type == "execute_result"]
        return result.data

    with VorlenFile(path) as f:
        expected_clip = f[0].contact_sheet(cell=64).shape[:2]
        expected_layer = f[0].contact_sheet(1, 5, cell=64).shape[:2]
    import base64
    clip_png, layer_png = (base64.b64decode(outputs(c)["image/png"]) for c in nb.cells[:2])
    assert png_size(clip_png)[::-1] == expected_clip
    assert png_size(layer_png)[::-1] == expected_layer
    # A closed file's clip shows as text.
    assert "image/png" not in outputs(nb.cells[2]) and "VorlenClip" in outputs(nb.cells[2])["text/plain"]
