"""Tests of the vorlen-dump tool. Each folder a dump writes into keeps its owner files:
the lock and the record of what wrote it."""

OWNER_FILES = frozenset({".vorlen-dump.lock", ".vorlen-dump.json"})


def entries(folder):
    """The names in `folder` that a dump wrote as its output, sorted: the owner files aside."""
    return sorted(p.name for p in folder.iterdir() if p.name not in OWNER_FILES)
