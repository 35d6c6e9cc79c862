#!/usr/bin/python3
"""landblock-report in Python, over the stravik package: the same command line and the same
output, byte for byte, as the C++ example in examples/landblock-report.

  landblock_report.py DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]
  landblock_report.py DAT_DIR all [--mode ace-compat|strict] [--threads N]
"""

from __future__ import annotations

import sys
import threading
from dataclasses import dataclass
from typing import List, Optional

import stravik

USAGE = ("usage: landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]\n"
         "       landblock-report DAT_DIR all [--mode ace-compat|strict] [--threads N]\n")
MOST_THREADS = 256
HEX = frozenset("0123456789abcdefABCDEF")


def parse_landblock(text: str) -> Optional[int]:
    """"0xA9B4" or "A9B4": hexadecimal digits only, at most 0xFFFF."""
    if text[:2] in ("0x", "0X"):
        text = text[2:]
    if not text or not set(text) <= HEX:
        return None
    value = int(text, 16)
    return value if value <= 0xFFFF else None


def parse_threads(text: str) -> Optional[int]:
    """A plain decimal from 1 to MOST_THREADS."""
    if not text or text[0] == "0" or len(text) > 3 or not all("0" <= c <= "9" for c in text):
        return None
    value = int(text)
    return value if 1 <= value <= MOST_THREADS else None


@dataclass
class Options:
    dat_dir: str
    landblock: Optional[int]  # None: all
    mode: str = "ace-compat"
    terrain: bool = False
    objects: bool = False
    threads: int = 2


def parse(argv: List[str]) -> Optional[Options]:
    if len(argv) < 3:
        return None
    landblock = None
    if argv[2] != "all":
        landblock = parse_landblock(argv[2])
        if landblock is None:
            return None
    o = Options(argv[1], landblock)
    i = 3
    while i < len(argv):
        arg = argv[i]
        if arg == "--mode" and i + 1 < len(argv):
            i += 1
            try:
                o.mode = stravik.parse_mode(argv[i])
            except stravik.InvalidArgumentError:
                return None
        elif arg == "--terrain" and o.landblock is not None:
            o.terrain = True
        elif arg == "--objects" and o.landblock is not None:
            o.objects = True
        elif arg == "--threads" and o.landblock is None and i + 1 < len(argv):
            i += 1
            threads = parse_threads(argv[i])
            if threads is None:
                return None
            o.threads = threads
        else:
            return None
        i += 1
    return o


def fail(error: stravik.Error) -> int:
    """"error (KIND): outermost: ...: innermost" on standard error."""
    sys.stderr.write(f"error ({error.kind}): {': '.join(error.chain)}\n")
    return 1


def print_model(out: List[str], what: str, m: stravik.Object) -> None:
    out.append("%s 0x%08X %.6f %.6f %.6f %.6f %.6f %.6f %.6f\n" % (what, m.model_id, m.x, m.y, m.z, m.qw, m.qx, m.qy, m.qz))


def report_one(world: stravik.World, o: Options) -> int:
    assert o.landblock is not None
    try:
        lb = world.landblock(o.landblock)
        if lb is None:
            sys.stdout.write("landblock 0x%04X: no terrain record\n" % o.landblock)
            return 0
        placements = world.placements(o.landblock) or []
        objects = world.objects(o.landblock) if o.objects else None
    except stravik.Error as e:
        return fail(e)
    out = ["landblock 0x%04X mode %s placements %d buildings %d road-cells %d\n"
           % (o.landblock, world.mode, len(placements), len(lb.footprints), lb.road_cells)]
    if o.terrain:
        for vx in range(9):
            for vy in range(9):
                v = lb.vertices[9 * vx + vy]
                out.append("vertex %d %d %.6f %d %d %d\n" % (vx, vy, v.height, v.terrain_type, v.road_bits, v.scene_slot))
        for cx in range(8):
            for cy in range(8):
                out.append("cell %d %d %s\n" % (cx, cy, lb.splits[8 * cx + cy]))
    if objects is not None:
        for obj in objects[0]:
            print_model(out, "object", obj)
        for building in objects[1]:
            print_model(out, "building", building.model)
    for p in placements:
        out.append("0x%08X %.6f %.6f %.6f %.6f\n" % (p.obj_id, p.x, p.y, p.z, lb.ground_height(p.x, p.y)))
    sys.stdout.write("".join(out))
    return 0


def report_all(world: stravik.World, threads: int) -> int:
    """Each thread takes the next landblock from a shared counter; the lines are kept by index and
    printed in order, so the output does not depend on the number of threads."""
    ids = world.landblocks()
    lines: List[str] = [""] * len(ids)
    errors: List[Optional[stravik.Error]] = [None] * len(ids)
    counter = iter(range(len(ids)))
    lock = threading.Lock()

    def work() -> None:
        while True:
            with lock:
                i = next(counter, None)
            if i is None:
                return
            try:
                lb = world.landblock(ids[i])
                placements = world.placements(ids[i])
            except stravik.Error as e:
                errors[i] = e
                continue
            lines[i] = "0x%04X placements %d buildings %d road-cells %d\n" % (
                ids[i], len(placements) if placements is not None else 0, len(lb.footprints) if lb else 0,
                lb.road_cells if lb else 0)

    pool = [threading.Thread(target=work) for _ in range(threads - 1)]
    for t in pool:
        t.start()
    work()
    for t in pool:
        t.join()
    for i in range(len(ids)):
        error = errors[i]
        if error is not None:
            sys.stdout.write("".join(lines[:i]))
            return fail(error)
    sys.stdout.write("".join(lines))
    return 0


def main(argv: List[str]) -> int:
    o = parse(argv)
    if o is None:
        sys.stderr.write(USAGE)
        return 2
    try:
        world = stravik.World(o.dat_dir, mode=o.mode)
    except stravik.Error as e:
        return fail(e)
    status = report_one(world, o) if o.landblock is not None else report_all(world, o.threads)
    if status != 0:
        return status
    try:
        sys.stdout.flush()
    except OSError:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
