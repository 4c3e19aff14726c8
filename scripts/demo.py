"""Makes a sample project, reads it back through the Vorlen module, writes the contact sheet of
its first clip and dumps its frames."""

import pathlib
import subprocess
import sys
import sysconfig

import numpy as np

import Vorlen
import vorlen_writer as vw

WIDTH, HEIGHT = 64, 48


def make_sample(path: pathlib.Path) -> None:
    frames = [vw.gradient(HEIGHT, WIDTH, seed) for seed in range(4)]
    ink = vw.Layer(
        name="Ink",
        frame_offset=0,
        repeat_out=3,  # HOLD
        frames=[vw.DbodFrame(frames[0]), vw.SrawFrame(frames[1], block_size=16), vw.DbodFrame(frames[2], continuation=1),
                vw.RepeatFrame(mode=1, count=2), vw.RepeatFrame(mode=1, count=0)],
    )
    paint = vw.Layer(
        name="Paint",
        frame_offset=2,
        opacity_raw=128,
        blend_mode=11,  # MULTIPLY
        repeat_in=1, repeat_out=2,  # REPEAT before, PINGPONG after
        frames=[vw.SrawFrame(frames[3], block_size=16), vw.SrawFrame(frames[3], block_size=16,
                                                                     references={0: (1, 0), 1: (0, 0)}),
                vw.RepeatFrame(mode=4, count=2), vw.RepeatFrame(mode=4, count=0)],
    )
    bg = vw.Layer(name="Background", frames=[vw.DbodFrame(vw.solid(HEIGHT, WIDTH, (30, 60, 90, 255)))])
    intro = vw.Clip(name="Intro", fields=[("MarkIn", "1"), ("MarkInPosition", "1"), ("MarkOut", "1"),
                                          ("MarkOutPosition", "4")], layers=[bg, ink, paint])
    outro = vw.Clip(name="Outro", layers=[vw.Layer(name="Credits", frames=[vw.DbodFrame(frames[1]),
                                                                          vw.RepeatFrame(mode=0, count=0)])])
    project = vw.Project(
        width=WIDTH, height=HEIGHT,
        info=[("FrameRate", "25.0"), ("Notes"), ("made by the Vorlen demo"), ("Author", "Vorlen demo"),
              ("CreationDate", "2026-12-14")],
        shot=[("Name", "Demo shot")],
        clips=[intro, outro],
    )
    project.write(path)


def main() -> int:
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "demo_out").resolve()
    out.mkdir(parents=True, exist_ok=True)
    sample = out / "sample.vorlen"
    make_sample(sample)
    print(f"Made the sample project {sample}\n")

    with Vorlen.VorlenFile(sample) as f:
        print(f.info)
        for clip in f.clips:
            print(repr(clip))
            for layer in clip.layers:
                with layer:
                    frame = layer.get_frame(layer.frame_offset)
                    print(f"  {layer!r}: blend {layer.blend_mode.name}, opacity {layer.opacity}%, "
                          f"first frame {frame.shape} mean {np.mean(frame):.1f}")

    # The contact sheet of the first clip: a row per layer, a column per position.
    with Vorlen.VorlenFile(sample) as f:
        clip = f[0]
        sheet_path = out / f"sheet_{clip.name}.png"
        sheet_path.write_bytes(clip._repr_png_())
        print(f"\nWrote the contact sheet of clip {clip.name} ({clip.contact_sheet(cell=64).shape[1]} x "
              f"{clip.contact_sheet(cell=64).shape[0]} pixels) to {sheet_path}")

    pictures = out / "frames"
    tool = pathlib.Path(sysconfig.get_path("scripts")) / "vorlen-dump"
    subprocess.run([str(tool), "--output", str(pictures), str(sample)], check=True)
    subprocess.run([str(tool), "--mark", "--output", str(pictures), str(sample)], check=True)
    count = len(list(pictures.rglob("*.png")))
    print(f"\nWrote {count} PNG files below {pictures}: every frame under dump_<clip>/<layer>/,"
          f" each clip's mark-in to mark-out range under markin_markout_<clip>/<layer>/")
    print_where_the_tools_are(tool)
    return 0


def print_where_the_tools_are(tool: pathlib.Path) -> None:
    """The tools are installed in this virtual environment, which a new shell does not have."""
    venv = pathlib.Path(sys.prefix)
    print(f"\nThe tools are installed in {venv}. In a new shell, activate it:\n"
          f"    source {venv / 'bin' / 'activate'}\n"
          f"then vorlen-dump, python -m vorlen_batch and import Vorlen work; or call them by path:\n"
          f"    {tool} --help\n"
          f"    {venv / 'bin' / 'python'} -c 'import Vorlen; print(Vorlen.__version__)'")


if __name__ == "__main__":
    sys.exit(main())
