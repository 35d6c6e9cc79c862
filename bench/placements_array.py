#!/usr/bin/python3
"""placements_array.py WORLD MODE THREADS: every landblock's placements through
stravik.World.placements_array, on THREADS threads sharing one World; prints the number of
placements and the seconds it took (the World's opening included, as a command's would be)."""

import sys
import time
from concurrent.futures import ThreadPoolExecutor

start = time.perf_counter()
import stravik  # noqa: E402  (loading the library counts too)

world = stravik.World(sys.argv[1], mode=sys.argv[2])
ids = world.landblocks()


def run_of(first: int) -> int:
    """Placements of a run of 64 neighbouring landblocks, whose records lie side by side: a thread
    reads ahead through them, as the C++ report's threads do."""
    arrays = (world.placements_array(i) for i in ids[first:first + 64])
    return sum(len(a) for a in arrays if a is not None)


with ThreadPoolExecutor(max_workers=int(sys.argv[3])) as pool:
    total = sum(pool.map(run_of, range(0, len(ids), 64)))
print(total, f"{time.perf_counter() - start:.3f}")
