"""Damaged project files end in a clear Python exception or frames without pixels, never a crash.

Each case damages a project made by the writer (bytes overwritten, the file cut short, a length
field replaced) and reads everything through the module in a child process, so that a crash
shows as a failed case instead of ending the test run.
"""

import random
import subprocess
import sys
import textwrap

import vorlen_writer as vw

W, H = 16, 12
CASES = 300

READ_ALL = textwrap.dedent("""
    import sys
    import Vorlen
    EXPECTED = (RuntimeError, IndexError, UnicodeDecodeError, ValueError)
    counts = {"opened": 0, "refused": 0}
    for path in sys.argv[1:]:
        try:
            f = Vorlen.VorlenFile(path)
        except EXPECTED:
            counts["refused"] += 1
            continue
        counts["opened"] += 1
        str(f.info)
        for clip in f.clips:
            try:
                str(clip)
            except UnicodeDecodeError:
                pass
            for layer in clip.layers:
                try:
                    str(layer)
                    layer.cache_layer()
                except EXPECTED:
                    pass
                for n in range(-3, 10):
                    try:
                        frame = layer.get_frame(n)
                    except IndexError:
                        continue
                    assert frame is None or frame.shape == (f.info.height, f.info.width, 4)
        f.close()
    print(counts["opened"], counts["refused"])
""")


def sample_project():
    frames = [vw.gradient(H, W, seed) for seed in range(3)]
    a = vw.Layer(name="A", repeat_out=1, frames=[
        vw.DbodFrame(frames[0], streams=2, continuation=1),
        vw.SrawFrame(frames[1], block_size=4, references={0: (1, 0), 2: (0, 1)}),
        vw.RepeatFrame(mode=1, count=2), vw.RepeatFrame(mode=4, count=0), vw.RepeatFrame(mode=5, count=2)])
    b = vw.Layer(name="B", repeat_in=2, frames=[vw.SrawFrame(frames[2], block_size=8), vw.RepeatFrame(0, 0)])
    d = vw.Layer(name="D", frames=[vw.DbodFrame(frames[1])])
    return vw.Project(width=W, height=H, clips=[vw.Clip(name="C1", layers=[a, b]), vw.Clip(name="C2", layers=[d])])


def damaged(data, rng):
    data = bytearray(data)
    kind = rng.randrange(3)
    if kind == 0:
        for _ in range(rng.randrange(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
    elif kind == 1:
        del data[rng.randrange(1, len(data)):]
    else:
        at = rng.randrange(len(data) - 4)
        data[at:at + 4] = rng.choice([0, 0xFFFFFFFF, 0x7FFFFFFF, rng.randrange(2**32)]).to_bytes(4, "big")
    return bytes(data)


def test_damaged_projects_never_crash_the_reader(tmp_path):
    data = sample_project().to_bytes()
    rng = random.Random(20261214)
    paths = []
    for i in range(CASES):
        path = tmp_path / f"damaged{i}.vorlen"
        path.write_bytes(damaged(data, rng))
        paths.append(str(path))
    result = subprocess.run([sys.executable, "-c", READ_ALL, *paths], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr[-3000:]
    opened, refused = map(int, result.stdout.split()[-2:])
    assert opened + refused == CASES
    assert opened > 0 and refused > 0
