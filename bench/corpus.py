"""A corpus of content kinds for the export benchmarks, so that the encoder is measured
on the drawings users have and not tuned to one at a time:

  line_art   thin anti-aliased strokes on transparency, dense, redrawn every frame
  cel        a few flat fills with anti-aliased edges over transparency, moving a little
             each frame (coloured animation drawings)
  grain      painted colour with a grain of +-4 a channel (scenes.painted_rgba)
  gradient   an opaque painted background of soft gradients with a faint +-1 texture
  mixed      a gradient background, cel fills and line art over them, flattened

each stored as DBOD frames and as SRAW frames of 32-, 50- and 64-pixel blocks (every
block the frame's own; 50 does not divide 1920 or 1080), at 1920 x 1080, plus one
3840 x 2160 case; and, as DBOD frames and SRAW frames of 50-pixel blocks, kinds first
measured from outside the corpus:

  wash       a watercolour wash: soft colour under a soft, changing alpha, no grain
  paper      scanned ink: opaque paper with a fibre grain of +-2, dark strokes
  screentone anti-aliased dots on a 6-pixel grid over transparency, in patches
  render     a rendered background: soft blobs of light, a grain of light of +-1
 A project holds a second of drawings at 24 frames a second (the 4K
one a third of that), so that a dump of it is timed over a shot's worth of frames, as
users dump them, and not over the start of a process. Pixels come from an integer
hash: the same on every machine."""

import numpy as np

import common  # noqa: F401  (puts the writer on sys.path)
from vorlen_writer import scenes
from vorlen_writer.frames import DbodFrame, SrawFrame
from vorlen_writer.project import Clip, Layer, Project

FRAMES = 24  # stored frames per corpus project at 1080p
FRAMES_4K = 8
STORAGES = ("dbod", "sraw32", "sraw50", "sraw64")
KINDS = ("line_art", "cel", "grain", "gradient", "mixed")
MORE_KINDS = ("wash", "paper", "screentone", "render")
MORE_STORAGES = ("dbod", "sraw50")
BIG = ("mixed", "sraw64", 3840, 2160)  # the 4K case


def line_art(h, w, t):
    """Dense thin strokes (about three times the benchmark line art's shapes), drawn anew."""
    coverage = scenes.line_art_background(h, w, 500 + t, shapes=3 * max(4, (w * h) // 60000))
    return scenes.line_art_rgba(coverage)


def _cel_layer(h, w, t, seed, shapes=6):
    """Premultiplied-free RGBA of a few flat blobs with 1-pixel anti-aliased edges over
    transparency; each blob drifts a few pixels a frame."""
    rgba = np.zeros((h, w, 4), dtype=np.float32)
    u = scenes._unit(seed * 7717 + 11, shapes * 8)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    scale = min(w, h)
    for i in range(shapes):
        a = u[i * 8:(i + 1) * 8]
        cx = a[0] * w + t * (2 + 3 * a[5])
        cy = a[1] * h + t * (1 + 2 * a[6])
        rx, ry = (0.08 + 0.18 * a[2]) * scale, (0.06 + 0.15 * a[3]) * scale
        ang = np.arctan2(yy - cy, xx - cx)
        wob = 1 + 0.1 * np.sin(3 * ang + a[7] * 6)
        d = np.hypot((xx - cx) / rx, (yy - cy) / ry) / wob
        cover = np.clip((1 - d) * min(rx, ry) + 0.5, 0, 1)  # distance to the edge in pixels
        colour = np.array([40 + 200 * a[4], 40 + 200 * a[5], 40 + 200 * a[7]], dtype=np.float32)
        alpha = cover[..., None]
        rgba[..., :3] = colour * alpha + rgba[..., :3] * (1 - alpha)
        rgba[..., 3] = np.maximum(rgba[..., 3], cover)
    out = np.zeros((h, w, 4), dtype=np.uint8)
    drawn = rgba[..., 3] > 0
    out[..., :3] = np.where(drawn[..., None], np.round(rgba[..., :3]), 0).astype(np.uint8)
    out[..., 3] = np.round(rgba[..., 3] * 255).astype(np.uint8)
    return out


def cel(h, w, t):
    return _cel_layer(h, w, t, seed=1)


def grain(h, w, t):
    return scenes.painted_rgba(h, w, 700 + t, grain=4)


def gradient(h, w, t):
    u = scenes._unit(9001 + t, 9)
    y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    noise = scenes.hash_u32(np.arange(h * w, dtype=np.uint32), 31 + t).reshape(h, w)
    rgba = np.empty((h, w, 4), dtype=np.uint8)
    for c in range(3):
        field = np.sin((x * (0.6 + u[c]) + 0.02 * t) * 3.1 + u[c + 3] * 6) * np.cos((y * (0.5 + u[c + 6])) * 2.7)
        texture = ((noise >> np.uint32(4 * c)) % np.uint32(3)).astype(np.int16) - 1
        rgba[..., c] = np.clip(np.round(128 + 80 * field) + texture, 0, 255).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def mixed(h, w, t):
    out = gradient(h, w, t).astype(np.float32)
    for top in (_cel_layer(h, w, t, seed=2, shapes=4), line_art(h, w, t)):
        alpha = top[..., 3:4].astype(np.float32) / 255
        out[..., :3] = top[..., :3] * alpha + out[..., :3] * (1 - alpha)
    return np.round(out).astype(np.uint8)


def wash(h, w, t):
    y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    alpha = np.clip(0.5 + 0.5 * np.sin((x * 2.3 + 0.01 * t) * 6.28) * np.cos(y * 4.1 * 3.14), 0, 1)
    rgba = np.empty((h, w, 4), dtype=np.uint8)
    for c in range(3):
        rgba[..., c] = np.round(100 + 60 * np.sin((x * (1 + c) + y * (2 - c) + 0.02 * t) * 3.0)).astype(np.uint8)
    rgba[..., 3] = np.round(255 * alpha).astype(np.uint8)
    return rgba


def paper(h, w, t):
    coverage = scenes.line_art_background(h, w, 900 + t, shapes=max(4, (w * h) // 60000))
    ink = scenes.line_art_rgba(coverage)[..., 3].astype(np.float32) / 255
    fibre = (scenes.hash_u32(np.arange(h * w, dtype=np.uint32), 77 + t).reshape(h, w) % np.uint32(5)).astype(np.float32) - 2
    grey = np.round(np.clip((240 + fibre) * (1 - ink) + 20 * ink, 0, 255)).astype(np.uint8)
    rgba = np.empty((h, w, 4), dtype=np.uint8)
    rgba[..., 0] = rgba[..., 1] = rgba[..., 2] = grey
    rgba[..., 3] = 255
    return rgba


def screentone(h, w, t):
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    period = np.float32(6)
    d = np.hypot(xx % period - period / 2, yy % period - period / 2)
    patch = np.sin(xx / 300 + t * 0.05) * np.cos(yy / 200) > 0.1
    rgba = np.zeros((h, w, 4), dtype=np.uint8)
    rgba[..., 3] = np.round(255 * np.clip(1.6 - d, 0, 1) * patch).astype(np.uint8)
    return rgba


def render(h, w, t):
    y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    u = scenes._unit(4242 + t, 60)
    light = np.zeros((h, w, 3), dtype=np.float32) + 60
    for i in range(12):
        cx, cy, r = u[i * 5], u[i * 5 + 1], 0.05 + 0.2 * u[i * 5 + 2]
        blob = np.exp(-(((x - cx) ** 2 + (y - cy) ** 2) / (r * r)))
        light += blob[..., None] * (np.array([u[i * 5 + 3], u[i * 5 + 4], 1 - u[i * 5 + 3]], dtype=np.float32) * 150)
    grain = (scenes.hash_u32(np.arange(h * w, dtype=np.uint32), 5 + t).reshape(h, w) % np.uint32(3)).astype(np.float32) - 1
    rgba = np.empty((h, w, 4), dtype=np.uint8)
    rgba[..., :3] = np.clip(np.round(light + grain[..., None]), 0, 255).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


MAKERS = {"line_art": line_art, "cel": cel, "grain": grain, "gradient": gradient, "mixed": mixed,
          "wash": wash, "paper": paper, "screentone": screentone, "render": render}


def frame(kind, storage, rgba):
    if storage == "dbod":
        return DbodFrame(rgba)
    return SrawFrame(rgba, block_size=int(storage.removeprefix("sraw")))


def project(kind, storage, width=1920, height=1080, frames=FRAMES):
    layer = Layer(name=kind.title().replace("_", ""),
                  frames=[frame(kind, storage, MAKERS[kind](height, width, t)) for t in range(frames)])
    return Project(width=width, height=height, info=[("FrameRate", "24.0")],
                   clips=[Clip(name=f"{kind}_{storage}", layers=[layer])])


def name(kind, storage, width=1920):
    return f"corpus_{kind}_{storage}" + ("_4k" if width > 1920 else "")


def cases():
    """(project name, kind, storage, width, height) of every corpus project."""
    out = [(name(k, s), k, s, 1920, 1080) for k in KINDS for s in STORAGES]
    out += [(name(k, s), k, s, 1920, 1080) for k in MORE_KINDS for s in MORE_STORAGES]
    kind, storage, width, height = BIG
    out.append((name(kind, storage, width), kind, storage, width, height))
    return out


SCENES = {n: (lambda k=k, s=s, w=w, h=h: project(k, s, w, h, FRAMES if w <= 1920 else FRAMES_4K))
          for n, k, s, w, h in cases()}
