"""vorlen_batch.listing: the listing of many projects, here and on a Dask cluster, the same
lines as vorlen-dump --json prints."""

import json
import subprocess
import sys

import jsonschema
import pytest

from batch.test_batch import TOOLS, batch, client  # noqa: F401 (fixtures)
from module.test_listing import SCHEMA
from tools.test_vorlen_dump import run

if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))

from vorlen_batch import listing as batch_listing  # noqa: E402


@pytest.fixture
def tool_env(monkeypatch):
    from conftest import dump_tool

    monkeypatch.setenv("VORLEN_DUMP", dump_tool())


def test_here_and_on_the_cluster_as_the_tool_lists(batch, client, tool_env, tmp_path):  # noqa: F811
    root, _ = batch
    missing = tmp_path / "gone.vorlen"
    expected = [json.loads(line) for line in run("--json", root, missing).stdout.splitlines()]
    assert [line["ok"] for line in expected] == [True, False, True, True, False]  # a/scene, b/broken, scene, walk, gone
    here = batch_listing.listing([root, missing])
    there = batch_listing.listing([root, missing], client)
    for got in (here, there):
        assert [line["path"] for line in got] == [line["path"] for line in expected]
        for line, tool_line in zip(got, expected):
            jsonschema.validate(line, SCHEMA)
            if tool_line["ok"]:
                assert line == tool_line
            else:
                assert line["ok"] is False and line["error"]["type"] == tool_line["error"]["type"]


def test_the_command_prints_lines_and_fails_on_a_failed_project(batch, tool_env, tmp_path):  # noqa: F811
    root, _ = batch
    result = subprocess.run([sys.executable, "-m", "vorlen_batch.listing", str(root / "a")],
                            capture_output=True, text=True, cwd=TOOLS)
    assert result.returncode == 0, result.stderr
    assert [json.loads(line)["path"] for line in result.stdout.splitlines()] == [str(root / "a" / "scene.vorlen")]
    result = subprocess.run([sys.executable, "-m", "vorlen_batch.listing", str(root)], capture_output=True,
                            text=True, cwd=TOOLS)
    assert result.returncode == 1 and len(result.stdout.splitlines()) == 4
