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
with ThreadPoolExecutor(max_workers=int(sys.argv[3])) as pool:
    total = sum(len(a) for a in pool.map(world.placements_array, ids, chunksize=64) if a is not None)
print(total, f"{time.perf_counter() - start:.3f}")
