"""The stravik package against the bake's own files, its errors of every kind, and one World
shared by several threads. Run by ctest (python.pytest) with STRAVIK_LIBRARY, PYTHONPATH,
STRAVIK_TEST_WORLD (a demo world of the generator) and STRAVIK_BIN (the build's stravik)."""

from __future__ import annotations

import ctypes.util
import hashlib
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import stravik

WORLD = Path(os.environ["STRAVIK_TEST_WORLD"])
STRAVIK = os.environ["STRAVIK_BIN"]
LANDBLOCKS = "0x2020..0x2727"
MODES = ("ace-compat", "strict")
LINE = re.compile(r'^\{"obj_id":"0x([0-9A-F]{8})","x":([^,]+),"y":([^,]+),"z":([^,]+),"qw":([^,]+),"qx":([^,]+),'
                  r'"qy":([^,]+),"qz":([^,]+),"scale":([^,]+),"source_cell_x":(\d+),"source_cell_y":(\d+),'
                  r'"source_obj_idx":(\d+)\}$')


def text_fields(p: stravik.Placement) -> tuple:
    """A placement as its line's texts: the id in hex, the floats with six decimals."""
    return ("%08X" % p.obj_id, *("%.6f" % v for v in p[1:9]), *(str(v) for v in p[9:]))


@pytest.fixture(scope="session")
def baked(tmp_path_factory: pytest.TempPathFactory) -> dict:
    """The build's stravik's bake of the demo world, in each mode."""
    out = {}
    for mode in MODES:
        d = tmp_path_factory.mktemp(mode)
        subprocess.run([STRAVIK, "--dat-dir", str(WORLD), "--landblocks", LANDBLOCKS, "--mode", mode, "--out", str(d)],
                       check=True, capture_output=True)
        out[mode] = d
    return out


@pytest.fixture(scope="session")
def worlds() -> dict:
    return {mode: stravik.World(WORLD, mode=mode) for mode in MODES}


@pytest.mark.parametrize("mode", MODES)
def test_placements_are_the_files_lines(mode: str, worlds: dict, baked: dict) -> None:
    world = worlds[mode]
    files = sorted(baked[mode].glob("*.scenery.jsonl"))
    assert [int(f.name[2:6], 16) for f in files] == world.landblocks()
    for f in files:
        lines = f.read_text().splitlines()
        placements = world.placements(int(f.name[2:6], 16))
        assert [text_fields(p) for p in placements] == [LINE.match(line).groups() for line in lines], f.name


@pytest.mark.parametrize("mode", MODES)
def test_read_baked_gives_the_manifest_and_the_files(mode: str, worlds: dict, baked: dict) -> None:
    b = stravik.read_baked(baked[mode])
    world = worlds[mode]
    manifest = b.manifest
    assert (manifest.mode, manifest.region_did, manifest.baked, manifest.skipped) == (mode, 0x13000000, 64, 0)
    assert manifest.tool_version.startswith("marrowvale-stravik/" + stravik.version())
    assert manifest.archives == stravik.ArchiveHashes(*(
        hashlib.sha256((WORLD / name).read_bytes()).hexdigest()
        for name in ("client_portal.dat", "client_cell_1.dat", "client_local_English.dat")))
    assert b.landblocks() == world.landblocks()
    for id in b.landblocks():
        read = b.placements(id)
        assert [text_fields(p) for p in read] == [text_fields(p) for p in world.placements(id)]
        array = b.placements_array(id)
        assert [tuple(r) for r in array.tolist()] == [tuple(p) for p in read]
    assert b.placements(0xFEFE) is None
    with b.open_world(WORLD) as reopened:
        assert reopened.mode == mode
        assert reopened.hashes() == manifest.archives


@pytest.mark.parametrize("mode", MODES)
def test_a_placement_stands_on_the_ground(mode: str, worlds: dict) -> None:
    world = worlds[mode]
    for id in world.landblocks():
        lb = world.landblock(id)
        assert lb.id == id and lb.mode == mode
        for p in world.placements(id):
            assert lb.ground_height(p.x, p.y) == p.z


def test_placements_array_is_the_list(worlds: dict) -> None:
    world = worlds["ace-compat"]
    assert stravik.PLACEMENT_DTYPE.names == stravik.PLACEMENT_KEYS == stravik.Placement._fields
    for id in world.landblocks():
        array = world.placements_array(id)
        assert array.dtype == stravik.PLACEMENT_DTYPE
        assert [tuple(r) for r in array.tolist()] == [tuple(p) for p in world.placements(id)]
    assert world.placements_array(0xFEFE) is None


def test_landblock_terrain_objects_and_buildings(worlds: dict) -> None:
    world = worlds["strict"]
    names = world.terrain_type_names()
    assert names and all(isinstance(n, str) and n for n in names)
    lowest, highest = world.height_bounds()
    assert world.landblock(0xFEFE) is None
    saw_building = False
    for id in world.landblocks():
        lb = world.landblock(id)
        assert len(lb.vertices) == len(lb.heights) == 81 and len(lb.splits) == len(lb.road) == 64
        assert all(lowest <= h <= highest for h in lb.heights)
        assert lb.height_range == (min(lb.heights), max(lb.heights))
        for v in lb.vertices:
            assert (v.terrain_type, v.road_bits, v.scene_slot) == (
                (v.terrain_word >> 2) & 0x1F, v.terrain_word & 3, v.terrain_word >> 11)
        assert set(lb.splits) <= {"sw-ne", "se-nw"}
        assert lb.road_cells == sum(lb.road)
        # Each cell of the rule's road test reads terrain word 8 cx + cy.
        assert lb.road == [lb.vertices[i].road_bits != 0 for i in range(64)]
        # The footprints the rule tests candidates against are the buildings' that have one.
        assert lb.footprints == [b.footprint for b in lb.buildings if b.footprint is not None]
        saw_building = saw_building or bool(lb.buildings)
        for obj in lb.objects + [b.model for b in lb.buildings]:
            assert abs(obj.qw ** 2 + obj.qx ** 2 + obj.qy ** 2 + obj.qz ** 2 - 1) < 1e-4
    assert saw_building


def test_model_reach_bounds_every_placement(worlds: dict) -> None:
    world = worlds["ace-compat"]
    bound = world.max_reach()
    assert bound > 0
    for id in world.landblocks()[:16]:
        for p in world.placements(id):
            reach = world.model_reach(p.obj_id)
            assert 0 <= reach * p.scale <= bound * (1 + 1e-6)


def test_a_world_opened_by_default_hashes_on_first_request(tmp_path: Path) -> None:
    world = stravik.World(copy_world(tmp_path / "world"))
    # Changed after the open: a hash taken while opening would be the old bytes'.
    local = tmp_path / "world" / "client_local_English.dat"
    data = bytearray(local.read_bytes())
    data[-1] ^= 1
    local.write_bytes(bytes(data))
    assert world.hashes().local == hashlib.sha256(data).hexdigest()


def test_out_of_memory_is_its_own_error() -> None:
    with pytest.raises(stravik.OutOfMemoryError) as caught:
        stravik._check(6, None)
    assert caught.value.kind == "out-of-memory" and isinstance(caught.value, MemoryError)


def test_hashes_with_and_without_hashing_while_opening() -> None:
    hashed = stravik.World(WORLD, hash_archives=True).hashes()
    assert hashed == stravik.World(WORLD).hashes()
    assert hashed.cell == hashlib.sha256((WORLD / "client_cell_1.dat").read_bytes()).hexdigest()


def copy_world(to: Path) -> Path:
    to.mkdir()
    for f in WORLD.glob("*.dat"):
        shutil.copyfile(f, to / f.name)
    return to


@pytest.fixture(scope="module")
def broken(tmp_path_factory: pytest.TempPathFactory, baked: dict) -> dict:
    """One directory per way of failing."""
    root = tmp_path_factory.mktemp("broken")
    (root / "a-file").touch()
    damaged = copy_world(root / "damaged")
    with open(damaged / "client_cell_1.dat", "r+b") as f:
        f.truncate(300000)
    modded = copy_world(root / "modded")
    (modded / "custom_textures").mkdir()
    (modded / "custom_textures" / "stone.dds").touch()
    looped = copy_world(root / "looped")
    (looped / "client_portal.dat").unlink()
    (looped / "client_portal.dat").symlink_to("client_portal.dat")
    other = copy_world(root / "other")
    with open(other / "client_local_English.dat", "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 1]))
    bad_line = root / "bad-line"
    shutil.copytree(baked["ace-compat"], bad_line)
    first = sorted(bad_line.glob("*.scenery.jsonl"))[0]
    first.write_text(first.read_text().replace('"x":', '"x": ', 1))
    bad_sidecar = root / "bad-sidecar"
    shutil.copytree(baked["ace-compat"], bad_sidecar)
    first = sorted(bad_sidecar.glob("*.scenery.jsonl"))[0]
    lines = first.read_text().splitlines(keepends=True)
    first.write_text("".join(lines[1:]))  # a valid file, but not the one its sidecar vouches for
    no_manifest = root / "no-manifest"
    shutil.copytree(baked["ace-compat"], no_manifest)
    (no_manifest / "bake-source.sha256").unlink()
    return {"root": root, "first": int(first.name[2:6], 16), "baked": baked["ace-compat"]}


ERROR_CASES = [
    # (what, call, kind, a text of the chain)
    ("missing directory", lambda b: stravik.World(b["root"] / "nowhere"), "not-found", "is not a directory"),
    ("a file as directory", lambda b: stravik.World(b["root"] / "a-file"), "invalid-argument", "a-file"),
    ("truncated cell archive", lambda b: stravik.World(b["root"] / "damaged"), "damaged", "client_cell_1.dat"),
    ("modded directory", lambda b: stravik.World(b["root"] / "modded"), "refused", "custom_textures"),
    ("archive a link to itself", lambda b: stravik.World(b["root"] / "looped"), "io", "client_portal.dat"),
    ("unknown mode", lambda b: stravik.World(WORLD, mode="Strict"), "invalid-argument", "Strict"),
    ("landblock id past 16 bits", lambda b: stravik.World(WORLD).placements(0x10000), "invalid-argument", "16 bits"),
    ("unknown model", lambda b: stravik.World(WORLD).model_reach(0x7FFFFFFF), "not-found", ""),
    ("mesh of a missing model", lambda b: stravik.World(WORLD).model_mesh(0x01FFFFFF), "not-found", "0x01FFFFFF"),
    ("mesh of a record that is no model", lambda b: stravik.World(WORLD).model_mesh(0x7F000001), "not-found",
     "neither 0x01 nor 0x02"),
    ("mesh of a model id past 32 bits", lambda b: stravik.World(WORLD).model_mesh(2**32), "invalid-argument",
     "32 bits"),
    ("terrain subdivided past 64", lambda b: stravik.World(WORLD, mode="strict").terrain_mesh(0x2020, 65),
     "invalid-argument", "subdivide 65"),
    ("negative subdivision", lambda b: stravik.World(WORLD).terrain_mesh(0x2020, -1), "invalid-argument", "32 bits"),
    # Numbers past their C type are refused, not wrapped into another id.
    ("model id past 32 bits", lambda b: stravik.World(WORLD).model_reach(2**32), "invalid-argument", "32 bits"),
    ("negative model id", lambda b: stravik.World(WORLD).model_reach(-1), "invalid-argument", "32 bits"),
    ("model id not a number", lambda b: stravik.World(WORLD).model_reach(1.5), "invalid-argument", "integer"),
    ("region past 32 bits", lambda b: stravik.World(WORLD, region=2**32 + 0x13000000), "invalid-argument",
     "32 bits"),
    ("negative region", lambda b: stravik.World(WORLD, region=-1), "invalid-argument", "32 bits"),
    ("negative landblock id", lambda b: stravik.World(WORLD).landblock(-1), "invalid-argument", "16 bits"),
    ("no manifest", lambda b: stravik.read_baked(b["root"] / "no-manifest"), "not-found", "bake-source.sha256"),
    ("line not in the bake's form", lambda b: stravik.read_baked(b["root"] / "bad-line").placements(b["first"]),
     "damaged", "line 1"),
    ("file not its sidecar's", lambda b: stravik.read_baked(b["root"] / "bad-sidecar").placements(b["first"]),
     "damaged", "sidecar"),
    ("archives not the bake's", lambda b: stravik.read_baked(b["baked"]).open_world(b["root"] / "other"), "refused",
     "client_local_English.dat differs"),
]


@pytest.mark.parametrize("what,call,kind,text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_carry_their_kind_and_chain(what: str, call, kind: str, text: str, broken: dict) -> None:
    with pytest.raises(stravik.Error) as caught:
        call(broken)
    e = caught.value
    assert e.kind == kind, e.chain
    assert type(e).kind == kind and type(e) is not stravik.Error
    assert e.chain and str(e) == ": ".join(e.chain)
    assert text in str(e)


def test_one_world_shared_by_four_threads(worlds: dict) -> None:
    world = worlds["ace-compat"]
    ids = world.landblocks()
    expected = {id: world.placements_array(id).tobytes() for id in ids}
    results: list = [None] * 4

    def work(t: int) -> None:
        seen = {}
        start = t * len(ids) // 4
        for id in ids[start:] + ids[:start]:  # every landblock, from a different start per thread
            seen[id] = world.placements_array(id).tobytes()
            lb = world.landblock(id)
            assert all(lb.ground_height(p.x, p.y) == p.z for p in world.placements(id))
        results[t] = seen

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


def test_a_closed_world_refuses_queries() -> None:
    world = stravik.World(WORLD)
    world.close()
    with pytest.raises(stravik.InvalidArgumentError):
        world.landblocks()


class Gate:
    """Stands in for one C function: each call says it has entered, then waits to be let through."""

    def __init__(self, function) -> None:
        self.function = function
        self.entered = threading.Event()
        self.go = threading.Event()

    def __call__(self, *args):
        self.entered.set()
        assert self.go.wait(10)
        return self.function(*args)


@pytest.mark.parametrize("what", ["world", "landblock"])
def test_close_while_a_call_is_in_flight_frees_when_it_returns(what: str, monkeypatch: pytest.MonkeyPatch) -> None:
    c = stravik._c
    freed = []
    name, free_name = {"world": ("mv_world_placements", "mv_world_free"),
                       "landblock": ("mv_landblock_ground_height", "mv_landblock_free")}[what]
    free = getattr(c, free_name)
    monkeypatch.setattr(c, free_name, lambda handle: (freed.append(handle), free(handle)))
    world = stravik.World(WORLD)
    id = world.landblocks()[0]
    expected = world.placements(id)
    lb = world.landblock(id)
    gate = Gate(getattr(c, name))
    monkeypatch.setattr(c, name, gate)
    results = []
    call = (lambda: world.placements(id)) if what == "world" else (lambda: lb.ground_height(96.0, 96.0))
    thread = threading.Thread(target=lambda: results.append(call()))
    thread.start()
    assert gate.entered.wait(10)
    handle = world if what == "world" else lb
    handle.close()  # returns at once: the call in flight holds the handle
    assert handle.closed and freed == []
    with pytest.raises(stravik.InvalidArgumentError, match=f"the {what} is closed"):
        call()
    gate.go.set()
    thread.join(10)
    assert not thread.is_alive()
    assert len(freed) == 1  # by the call that left last, once
    handle.close()
    assert len(freed) == 1
    if what == "world":
        assert results == [expected]
    else:
        assert results == [world.landblock(id).ground_height(96.0, 96.0)]
    world.close()


def test_close_from_another_thread_while_threads_query() -> None:
    """Two threads computing placements, closed under them again and again: every call returns
    its landblock's placements or raises InvalidArgumentError, and the process lives."""
    script = r"""
import os, sys, threading, time
import stravik
world_dir = sys.argv[1]
for round in range(8):
    world = stravik.World(world_dir)
    ids = world.landblocks()
    expected = {id: world.placements_array(id).tobytes() for id in ids[:8]}
    wrong = []
    def work():
        while True:
            for id in expected:
                try:
                    got = world.placements_array(id).tobytes()
                except stravik.InvalidArgumentError:
                    return
                if got != expected[id]:
                    wrong.append(id)
    threads = [threading.Thread(target=work) for _ in range(2)]
    for t in threads:
        t.start()
    time.sleep(0.02 * (round + 1))
    world.close()
    for t in threads:
        t.join()
    assert not wrong, wrong
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script, str(WORLD)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr


def test_a_landblock_closes_like_a_world(worlds: dict) -> None:
    world = worlds["ace-compat"]
    id = world.landblocks()[0]
    with world.landblock(id) as lb:
        height = lb.ground_height(96.0, 96.0)
        assert not lb.closed
    assert lb.closed and lb.id == id and len(lb.heights) == 81  # the values read stay
    with pytest.raises(stravik.InvalidArgumentError, match="the landblock is closed"):
        lb.ground_height(96.0, 96.0)
    assert world.landblock(id).ground_height(96.0, 96.0) == height
    assert "closed" in repr(lb)


def test_an_import_that_cannot_load_the_library_names_stravik_library(tmp_path: Path) -> None:
    env = {k: v for k, v in os.environ.items() if k not in ("STRAVIK_LIBRARY", "LD_LIBRARY_PATH")}
    cases = [{"STRAVIK_LIBRARY": str(tmp_path / "libmarrowvale.so.0")}]
    if ctypes.util.find_library("marrowvale") is None:  # nor one the dynamic loader finds
        cases.append({})
    for extra in cases:
        done = subprocess.run([sys.executable, "-c", "import stravik"], env={**env, **extra}, capture_output=True,
                              text=True)
        assert done.returncode != 0
        assert "ImportError: stravik cannot load its C library libmarrowvale.so.0" in done.stderr, done.stderr
        assert "set STRAVIK_LIBRARY to the library's path" in done.stderr


def test_help_reads_as_documentation() -> None:
    for cls in (stravik.World, stravik.Landblock, stravik.Baked, stravik.Error):
        assert cls.__doc__
        for name, member in vars(cls).items():
            if not name.startswith("_") and callable(member):
                assert member.__doc__, f"{cls.__name__}.{name}"
    assert stravik.parse_mode("ace_compat") == "ace-compat" and stravik.parse_mode("strict") == "strict"


# ---- Meshes ------------------------------------------------------------------------------------

MESH_DUMP = os.environ.get("STRAVIK_MESH_DUMP")


def bits(array) -> list:
    """Each row of a float32 array as its values' bits in hexadecimal, as mesh-dump writes them."""
    return [" ".join("%08X" % b for b in row) for row in np.ascontiguousarray(array, dtype="<f4").view("<u4").tolist()]


def dump(world: stravik.World, subdivide: int, id: int, extra: tuple) -> str:
    """tests/capi/mesh_dump.cpp's text, written from what the package gives."""
    out = []
    terrain = world.terrain_mesh(id, subdivide)
    if terrain is not None:
        out.append("terrain 0x%04X %s %d %d %d" % (terrain.landblock, terrain.mode, terrain.subdivision,
                                                   len(terrain.positions), len(terrain.triangles)))
        out += ["v %s %s" % pn for pn in zip(bits(terrain.positions), bits(terrain.normals))]
        out += ["t %d %d %d" % tuple(t) for t in terrain.triangles.tolist()]
    objects, buildings = world.objects(id)
    models = set(extra) | {p.obj_id for p in world.placements(id) or []} | {o.model_id for o in objects} | {
        b.model.model_id for b in buildings}
    for model_id in sorted(models):
        try:
            m = world.model_mesh(model_id)
        except stravik.Error as e:
            out.append("model 0x%08X error %s" % (model_id, e.kind))
            continue
        bounds = " ".join(bits([m.bounds.min, m.bounds.max])) if m.bounds else "none"
        out.append("model 0x%08X %d %d %s" % (m.model_id, len(m.positions), len(m.triangles), bounds))
        out += ["v %s %s" % pn for pn in zip(bits(m.positions), bits(m.normals))]
        out += ["t %d %d %d %d %d" % (*t, s, d) for t, s, d in zip(m.triangles.tolist(), m.surfaces.tolist(),
                                                                    m.two_sided.tolist())]
        out += ["left-out %d 0x%08X %s" % p for p in m.left_out]
    return "".join(line + "\n" for line in out)


@pytest.mark.skipif(not MESH_DUMP, reason="STRAVIK_MESH_DUMP is not set")
@pytest.mark.parametrize("mode,subdivide", [("ace-compat", 8), ("strict", 8), ("strict", 5)])
def test_meshes_are_the_cxx_worlds_bit_for_bit(mode: str, subdivide: int, worlds: dict) -> None:
    # Beside the models standing on the landblocks: one the archive lacks, and a setup of the
    # demo world with a part left out.
    extra = (0x01FFFFFF, 0x02003003)
    texts = ""
    for id in (0x2323, 0x2322, 0xFEFE):
        expected = subprocess.run([MESH_DUMP, str(WORLD), mode, str(subdivide), "0x%04X" % id,
                                   *("0x%08X" % m for m in extra)], check=True, capture_output=True, text=True).stdout
        assert dump(worlds[mode], subdivide, id, extra) == expected, hex(id)
        texts += expected
    assert texts.startswith("terrain ") and "\nleft-out " in texts and " error not-found\n" in texts


def square_twist(mesh: stravik.TerrainMesh, i, j):
    """A quarter of |h00 + h11 - h10 - h01| of square (i, j)'s corners: how far its flat triangles
    can lie off the bilinear surface through them."""
    side = 8 * mesh.subdivision + 1
    z = mesh.positions[:, 2].astype(np.float64)
    return 0.25 * np.abs(z[side * i + j] + z[side * (i + 1) + j + 1] - z[side * (i + 1) + j] - z[side * i + j + 1])


def height_on_mesh(mesh: stravik.TerrainMesh, x, y):
    """The mesh's height under each (x, y): the plane of the triangle of its square that holds it,
    the square's two triangles found by the documented order; and the least barycentric weight
    there (about 0 or more when one of them holds it)."""
    n = mesh.subdivision
    step = np.float32(24) / np.float32(n)
    i = np.minimum((x / step).astype(np.int64), 8 * n - 1)
    j = np.minimum((y / step).astype(np.int64), 8 * n - 1)
    first = 2 * ((8 * (i // n) + j // n) * n * n + n * (i % n) + j % n)
    best_w = np.full(len(x), -np.inf)
    best_z = np.zeros(len(x))
    p = mesh.positions.astype(np.float64)
    for k in (0, 1):
        a, b, c = (p[mesh.triangles[first + k, corner]] for corner in range(3))
        area = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
        wa = ((b[:, 0] - x) * (c[:, 1] - y) - (b[:, 1] - y) * (c[:, 0] - x)) / area
        wb = ((c[:, 0] - x) * (a[:, 1] - y) - (c[:, 1] - y) * (a[:, 0] - x)) / area
        wc = 1 - wa - wb
        w = np.minimum(wa, np.minimum(wb, wc))
        z = wa * a[:, 2] + wb * b[:, 2] + wc * c[:, 2]
        better = w > best_w
        best_w = np.where(better, w, best_w)
        best_z = np.where(better, z, best_z)
    return best_z, best_w, i, j


@pytest.mark.parametrize("mode", MODES)
def test_terrain_mesh_is_the_ground_the_placements_stand_on(mode: str, worlds: dict) -> None:
    world = worlds[mode]
    for index, id in enumerate(world.landblocks()):
        mesh = world.terrain_mesh(id)
        lb = world.landblock(id)
        n = 8 if mode == "strict" else 1
        side = 8 * n + 1
        assert (mesh.landblock, mesh.mode, mesh.subdivision) == (id, mode, n)
        assert mesh.positions.dtype == mesh.normals.dtype == np.float32 and mesh.triangles.dtype == np.uint32
        assert mesh.positions.shape == mesh.normals.shape == (side * side, 3)
        assert mesh.triangles.shape == (128 * n * n, 3) and mesh.triangles.max() < side * side
        # Vertex (i, j) is row side·i + j, at the engine's heights: the stored ones at the
        # landblock's vertices, the ground height of its placements everywhere.
        grid = mesh.positions.reshape(side, side, 3)
        assert np.allclose(grid[:, :, 0], (24 * np.arange(side) / n)[:, None], atol=1e-4)
        assert np.allclose(grid[:, :, 1], (24 * np.arange(side) / n)[None, :], atol=1e-4)
        assert grid[::n, ::n, 2].ravel().tolist() == lb.heights
        if mode == "strict" and index % 8 == 0:  # every vertex through ctypes: a few landblocks
            assert all(z == lb.ground_height(x, y) for x, y, z in mesh.positions.tolist())
        # Every triangle faces up, and so does every normal, of unit length.
        a, b, c = (mesh.positions[mesh.triangles[:, k]].astype(np.float64) for k in range(3))
        assert (np.cross(b - a, c - a)[:, 2] > 0).all()
        assert np.allclose(np.linalg.norm(mesh.normals, axis=1), 1, atol=1e-5) and (mesh.normals[:, 2] > 0).all()
        placements = world.placements_array(id)
        x, y, z = (placements[k].astype(np.float64) for k in "xyz")
        if mode == "ace-compat":  # on a cell line the rule may take the other cell's plane
            off_lines = (np.fmod(placements["x"], 24) != 0) & (np.fmod(placements["y"], 24) != 0)
            x, y, z = x[off_lines], y[off_lines], z[off_lines]
        on_mesh, w, i, j = height_on_mesh(mesh, x, y)
        assert (w > -1e-4).all(), hex(id)
        bound = square_twist(mesh, i, j) + 1e-3 if mode == "strict" else 1e-3
        assert (np.abs(on_mesh - z) <= bound).all(), (hex(id), np.max(np.abs(on_mesh - z) - bound))


def test_terrain_mesh_subdivision(worlds: dict) -> None:
    strict, ace = worlds["strict"], worlds["ace-compat"]
    id = strict.landblocks()[0]
    for subdivide, n in ((1, 1), (3, 3), (64, 64), (0, 8)):  # 0 asks for the default
        mesh = strict.terrain_mesh(id, subdivide)
        assert mesh.subdivision == n and len(mesh.positions) == (8 * n + 1) ** 2 and len(mesh.triangles) == 128 * n * n
    # Strict's corners are the landblock's vertices whatever the subdivision.
    coarse, fine = strict.terrain_mesh(id, 1), strict.terrain_mesh(id, 4)
    assert (fine.positions.reshape(33, 33, 3)[::4, ::4].reshape(81, 3) == coarse.positions).all()
    assert ace.terrain_mesh(id, 5).subdivision == 1
    assert ace.terrain_mesh(0xFEFE) is None and strict.terrain_mesh(0xFEFE) is None


def test_model_meshes_hold_together(worlds: dict) -> None:
    world = worlds["ace-compat"]
    models = set()
    for id in world.landblocks():
        objects, buildings = world.objects(id)
        models |= {p.obj_id for p in world.placements(id)} | {o.model_id for o in objects}
        models |= {b.model.model_id for b in buildings}
    drawn = 0
    for model_id in sorted(models):
        try:
            m = world.model_mesh(model_id)
        except stravik.NotFoundError:  # the generator's scenes name some models it never writes
            continue
        assert m.model_id == model_id
        assert m.positions.dtype == m.normals.dtype == np.float32 and m.positions.shape == m.normals.shape
        assert m.positions.ndim == 2 and m.positions.shape[1] == 3
        assert m.triangles.dtype == np.uint32 and m.triangles.ndim == 2 and m.triangles.shape[1] == 3
        assert m.surfaces.dtype == np.int64 and m.two_sided.dtype == bool
        assert len(m.surfaces) == len(m.two_sided) == len(m.triangles)
        assert ((m.surfaces >= -1) & (m.surfaces < 2**32)).all()
        if len(m.triangles) == 0:
            assert m.bounds is None
            continue
        drawn += 1
        assert m.triangles.max() < len(m.positions)
        assert (m.triangles[:, 0] != m.triangles[:, 1]).all() and (m.triangles[:, 1] != m.triangles[:, 2]).all()
        assert np.allclose(np.linalg.norm(m.normals, axis=1), 1, atol=1e-5)
        assert m.bounds == stravik.MeshBounds(tuple(m.positions.min(axis=0).tolist()),
                                              tuple(m.positions.max(axis=0).tolist()))
        assert [p.part_index for p in m.left_out] == sorted({p.part_index for p in m.left_out})
        assert {p.kind for p in m.left_out} <= {"not-graphics-object", "not-found", "damaged"}
        # Fresh arrays each call, of the one mesh the World keeps.
        again = world.model_mesh(model_id)
        assert again.positions is not m.positions and (again.positions == m.positions).all()
    assert drawn > 0
