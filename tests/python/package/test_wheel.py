"""The self-contained wheel for worker nodes: scripts/build_wheel.sh builds it, a fresh virtual
environment installs it, its module and tool load nothing from the system but the C and C++
runtimes, and the demo and a batch export run from that environment alone.
Select with `pytest -m wheel`, leave out with `-m "not wheel"`."""

import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw

pytestmark = pytest.mark.wheel

ROOT = Path(__file__).resolve().parents[3]
# What every Linux system has; everything else must come from the wheel's vorlen.libs.
RUNTIMES = re.compile(r"(libc|libm|libstdc\+\+|libgcc_s|libpthread|libdl|librt)\.so\.\d+|ld-linux[-\w]*\.so\.\d+"
                      r"|linux-vdso\.so\.1")
LDD_LINE = re.compile(r"\s*(\S+)(?: => (\S+))? \(0x[0-9a-f]+\)")


def clean_env(**extra):
    """The environment without what points at this tree's build or preloads a runtime."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VORLEN_DUMP", "LD_LIBRARY_PATH", "LD_PRELOAD", "ASAN_OPTIONS", "VIRTUAL_ENV")}
    return env | extra


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A fresh virtual environment from this interpreter with the wheel and its batch extra."""
    build = subprocess.run(["bash", str(ROOT / "scripts" / "build_wheel.sh")], capture_output=True, text=True,
                           env=clean_env())
    assert build.returncode == 0, build.stderr[-4000:]
    wheel = Path(build.stdout.splitlines()[-1])
    assert wheel.parent == ROOT / "dist" and wheel.is_file()
    assert re.fullmatch(r"vorlen-[\w.]+-cp312-cp312-manylinux_\d+_\d+_x86_64\.whl", wheel.name), wheel.name

    env_dir = tmp_path_factory.mktemp("worker") / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(env_dir)], check=True, env=clean_env())
    install = subprocess.run([sys.executable, "-m", "pip", "--python", str(env_dir / "bin" / "python"), "install",
                              "-q", "--disable-pip-version-check", f"{wheel}[batch]"],
                             capture_output=True, text=True, env=clean_env())
    assert install.returncode == 0, install.stderr[-4000:]
    return env_dir


def test_every_library_resolves_to_the_wheel_or_the_runtimes(venv):
    site = venv / "lib" / "python3.12" / "site-packages"
    record = next(site.glob("vorlen-*.dist-info")) / "RECORD"
    installed = [(site / line.split(",")[0]).resolve() for line in record.read_text().splitlines()]
    elves = [p for p in installed if p.is_file() and p.read_bytes()[:4] == b"\x7fELF"]
    names = {p.name.split(".")[0] for p in elves}
    assert {"Vorlen", "vorlen-dump"} <= names, names

    libs = (site / "vorlen.libs").resolve()
    for elf in elves:
        ldd = subprocess.run(["ldd", str(elf)], capture_output=True, text=True, env=clean_env())
        assert ldd.returncode == 0 and "not found" not in ldd.stdout, (elf, ldd.stdout)
        for line in ldd.stdout.splitlines():
            soname, path = LDD_LINE.fullmatch(line).groups()
            if not RUNTIMES.fullmatch(Path(soname).name):
                assert Path(path).resolve().parent == libs, f"{elf.name}: {line.strip()}"


def test_demo_runs_from_the_fresh_environment(venv, tmp_path):
    python = venv / "bin" / "python"
    env = clean_env(PYTHONPATH=str(ROOT / "writer"))
    where = subprocess.run([str(python), "-c", "import Vorlen, vorlen_batch; print(Vorlen.__file__)"],
                           capture_output=True, text=True, env=env, cwd=tmp_path)
    assert where.returncode == 0, where.stderr
    assert Path(where.stdout.strip()).is_relative_to(venv)

    demo = subprocess.run([str(python), str(ROOT / "scripts" / "demo.py"), str(tmp_path / "demo")],
                          capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert demo.returncode == 0, demo.stderr
    pictures = list((tmp_path / "demo" / "frames").rglob("*.png"))
    assert pictures and f"Wrote {len(pictures)} PNG files" in demo.stdout
    # The README shows the demo's contact sheet from docs/.
    shown = np.asarray(Image.open(ROOT / "docs" / "sheet_Intro.png"))
    assert np.array_equal(np.asarray(Image.open(tmp_path / "demo" / "sheet_Intro.png")), shown)


def test_batch_export_finds_the_installed_tool(venv, tmp_path):
    frames = [vw.gradient(6, 8, seed) for seed in range(3)]
    project = vw.Project(width=8, height=6, clips=[vw.Clip("Shot", layers=[
        vw.Layer("Ink", frames=[vw.DbodFrame(f) for f in frames])])])
    project.write(tmp_path / "scene.vorlen")
    run = subprocess.run([str(venv / "bin" / "python"), "-m", "vorlen_batch", "--workers", "1",
                          "-o", str(tmp_path / "out"), str(tmp_path / "scene.vorlen")],
                         capture_output=True, text=True, env=clean_env(), cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr.splitlines()[-1] == "vorlen-dump: 1 of 1 projects done, 3 frames written, 0 failed"
    assert len(list((tmp_path / "out" / "scene").rglob("*.png"))) == 3


def test_exposure_schema_ships_with_the_package(venv):
    code = ("import importlib.resources, json; "
            "print(json.loads(importlib.resources.files('vorlen_batch').joinpath('exposure.schema.json')"
            ".read_text())['title'])")
    run = subprocess.run([str(venv / "bin" / "python"), "-c", code], capture_output=True, text=True,
                         env=clean_env(), cwd=venv)
    assert run.returncode == 0 and run.stdout.strip() == "Vorlen exposure sheet", run.stderr
