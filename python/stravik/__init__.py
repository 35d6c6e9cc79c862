"""stravik: the scenery engine of the stravik bake, from Python.

Open a directory of the game's three archives as a World, then ask about any landblock: its
terrain, the ground height anywhere on it, its static objects and buildings and its placements,
exactly as the bake computes them, and the triangle meshes to draw its ground and its models with
(NumPy arrays); or read a baked directory back with read_baked().

Units and frame, everywhere: metres, landblock-local, x east, y north, z up; a landblock covers
0 <= x, y <= 192 and is 8 x 8 cells of 24 m. Landblock ids are 16 bits, x in the high byte.

    import stravik
    world = stravik.World("retail")                     # ace-compat, region 0x13000000
    for p in world.placements(0xA9B4):
        print(p.obj_id, p.x, p.y, p.z)

Threads: one World (or Baked, or Landblock) may be shared by any number of threads; the engine runs
without the GIL, so threads compute on several cores at once. close() may come from any thread at
any time: calls in flight finish first, and the handle is freed when the last of them returns;
a call begun after close() raises InvalidArgumentError. Failures raise a subclass of stravik.Error.

Opening a World does not hash the archives; hashes() does that on its first call (or pass
hash_archives=True to pay for it while opening). The C, C++ and C# faces have the same default.

The package is plain Python over the shared library libmarrowvale.so.0 (ctypes). It loads the
library at the path in the environment variable STRAVIK_LIBRARY when that is set; otherwise the
one installed beside it (where `make install` or the Debian package put it), then whatever the
dynamic loader finds. When none loads, importing stravik fails and says to set STRAVIK_LIBRARY.
"""

from __future__ import annotations

import ctypes
import functools
import operator
import os
import struct
import threading
import weakref
from typing import Any, List, NamedTuple, Optional, Tuple, TypeVar, Union

from . import _lib
from ._lib import lib as _c

try:
    import numpy as _np
except ImportError:  # NumPy is optional; only placements_array and the meshes need it
    _np = None

__all__ = [
    "Error", "NotFoundError", "DamagedError", "IoError", "RefusedError", "InvalidArgumentError", "OutOfMemoryError",
    "Placement", "PLACEMENT_KEYS", "PLACEMENT_DTYPE", "Vertex", "Box", "Object", "Building", "ArchiveHashes",
    "Manifest", "LeftOutPart", "MeshBounds", "ModelMesh", "TerrainMesh", "Landblock", "World", "Baked",
    "read_baked", "parse_mode", "version",
]

PathLike = Union[str, "os.PathLike[str]"]

DEFAULT_REGION = 0x13000000

# ---- Errors ----------------------------------------------------------------------------------


class Error(Exception):
    """A failure of the library: `kind` names it as the commands print it ("not-found",
    "damaged", "io", "refused", "invalid-argument"); `chain` holds its messages, outermost first;
    str() gives them joined by ": "."""

    kind: str = ""

    def __init__(self, chain: Tuple[str, ...]) -> None:
        super().__init__(": ".join(chain))
        self.chain: Tuple[str, ...] = tuple(chain)


class NotFoundError(Error):
    """A directory, archive, record, manifest or placement file that is not there."""
    kind = "not-found"


class DamagedError(Error):
    """An archive that does not decode; a manifest, sidecar or placement line that breaks the format."""
    kind = "damaged"


class IoError(Error):
    """The system failing a read of something that is there."""
    kind = "io"


class RefusedError(Error):
    """A modded archive directory; archives other than a bake's own."""
    kind = "refused"


class InvalidArgumentError(Error):
    """A file where a directory is due or the reverse; a bad landblock id, mode or option."""
    kind = "invalid-argument"


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out during the call; the World and everything else stay usable."""
    kind = "out-of-memory"


_ERRORS = {1: NotFoundError, 2: DamagedError, 3: IoError, 4: RefusedError, 5: InvalidArgumentError,
           6: OutOfMemoryError}


def _check(status: int, error: ctypes.c_void_p) -> None:
    """Raises the error of a failed call, freeing the library's."""
    if status == 0:
        return
    chain: Tuple[str, ...] = ()
    if error:
        n = _c.mv_error_chain_length(error)
        chain = tuple(_c.mv_error_chain_at(error, i).decode("utf-8", "replace") for i in range(n))
        _c.mv_error_free(error)
    raise _ERRORS.get(status, IoError)(chain or ("unknown failure",))


def _call(function: Any, *args: Any) -> None:
    error = ctypes.c_void_p()
    _check(function(*args, ctypes.byref(error)), error)


def _unsigned(value: Any, bits: int, what: str) -> int:
    """`value` as an unsigned number of `bits` bits; ctypes would silently keep its low bits."""
    try:
        number = operator.index(value)
    except TypeError:
        raise InvalidArgumentError((f"{what} {value!r} is not an integer",)) from None
    if not 0 <= number < 1 << bits:
        raise InvalidArgumentError((f"{what} {number:#x} is not {bits} bits",))
    return number


def _landblock_id(id: int) -> int:
    return _unsigned(id, 16, "landblock id")


def _path(path: PathLike) -> bytes:
    return os.fsencode(path)


def version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _c.mv_version().decode()


def parse_mode(text: str) -> str:
    """The canonical name ("ace-compat" or "strict") of a mode as the commands accept it:
    "ace-compat", "ace_compat", "acecompat" or "strict"; InvalidArgumentError otherwise."""
    mode = ctypes.c_int()
    _call(_c.mv_mode_parse, text.encode("utf-8", "surrogateescape"), ctypes.byref(mode))
    return _c.mv_mode_name(mode.value).decode()


def _mode_number(text: str) -> int:
    return 1 if parse_mode(text) == "strict" else 0


# ---- Values ----------------------------------------------------------------------------------

# The keys of a placement line, in its order; Placement's fields and PLACEMENT_DTYPE's names.
PLACEMENT_KEYS = ("obj_id", "x", "y", "z", "qw", "qx", "qy", "qz", "scale", "source_cell_x", "source_cell_y",
                  "source_obj_idx")


class Placement(NamedTuple):
    """One object the rule stands on a landblock, as its line in a placement file has it: the
    model's record id, its position (z the ground height there), the quaternion of its turn about
    the vertical, its uniform scale, and the terrain vertex and template index that made it."""
    obj_id: int
    x: float
    y: float
    z: float
    qw: float
    qx: float
    qy: float
    qz: float
    scale: float
    source_cell_x: int
    source_cell_y: int
    source_obj_idx: int


assert Placement._fields == PLACEMENT_KEYS

# The C struct mv_placement, field for field.
_PLACEMENT = struct.Struct("=I8f3I")
assert _PLACEMENT.size == ctypes.sizeof(_lib.Placement)

# NumPy's view of the same struct: a structured array of placements is one copy of the library's.
PLACEMENT_DTYPE: Any = None
if _np is not None:
    PLACEMENT_DTYPE = _np.dtype([(key, "<u4" if key in ("obj_id", "source_cell_x", "source_cell_y", "source_obj_idx")
                                  else "<f4") for key in PLACEMENT_KEYS])
    assert PLACEMENT_DTYPE.itemsize == ctypes.sizeof(_lib.Placement)


def _placements(list_: _lib.PlacementList) -> Optional[List[Placement]]:
    try:
        if not list_.present:
            return None
        if not list_.count:
            return []
        raw = ctypes.string_at(list_.items, list_.count * _PLACEMENT.size)
        return [Placement._make(fields) for fields in _PLACEMENT.iter_unpack(raw)]
    finally:
        _c.mv_placement_list_free(ctypes.byref(list_))


def _placements_array(list_: _lib.PlacementList) -> Any:
    if _np is None:
        _c.mv_placement_list_free(ctypes.byref(list_))
        raise ImportError("placements_array needs NumPy (Debian: python3-numpy)")
    try:
        if not list_.present:
            return None
        array = _np.empty(list_.count, dtype=PLACEMENT_DTYPE)
        if list_.count:
            ctypes.memmove(array.ctypes.data, list_.items, list_.count * PLACEMENT_DTYPE.itemsize)
        return array
    finally:
        _c.mv_placement_list_free(ctypes.byref(list_))


class Vertex(NamedTuple):
    """A terrain vertex: its height in metres, the terrain word as stored, and what the word holds:
    the terrain type (an index into World.terrain_type_names()), the road bits (0..3) and the
    scene slot."""
    height: float
    terrain_word: int
    terrain_type: int
    road_bits: int
    scene_slot: int


class Box(NamedTuple):
    """An axis-aligned ground rectangle in landblock metres."""
    min_x: float
    min_y: float
    max_x: float
    max_y: float


class Object(NamedTuple):
    """A model standing in the landblock's records: its record id, the origin of its frame in
    landblock metres and the frame's orientation quaternion, as stored."""
    model_id: int
    x: float
    y: float
    z: float
    qw: float
    qx: float
    qy: float
    qz: float


class Building(NamedTuple):
    """A building: its model, and the ground rectangle candidates are tested against when the
    model has a footprint (None otherwise)."""
    model: Object
    footprint: Optional[Box]


class ArchiveHashes(NamedTuple):
    """SHA-256 of each archive as 64 lower-case hexadecimal digits."""
    portal: str
    cell: str
    local: str


class Manifest(NamedTuple):
    """What a bake was made from, as its manifest records it."""
    archives: ArchiveHashes
    tool_version: str
    region_did: int
    mode: str
    baked: int
    skipped: int


class LeftOutPart(NamedTuple):
    """A setup's part left out of its mesh: its index among the setup's parts, its record id, and
    why: "not-graphics-object", "not-found" or "damaged"."""
    part_index: int
    id: int
    kind: str


class MeshBounds(NamedTuple):
    """The axis-aligned bounds of a mesh's positions: (x, y, z) each."""
    min: Tuple[float, float, float]
    max: Tuple[float, float, float]


class ModelMesh(NamedTuple):
    """A model's triangle mesh in its own frame (metres, x east, y north, z up), assembled by the
    rule of the C++ header marrowvale/world/mesh.hpp. NumPy arrays, copies of the library's:
    positions and normals (unit length) float32 n x 3; triangles uint32 m x 3, counter-clockwise
    seen from the front, the side the normals point to; surfaces int64 m, the triangle's surface
    id or -1 for none; two_sided bool m. bounds is None for a mesh without triangles; left_out
    lists a setup's parts the rule left out, in part order."""
    model_id: int
    positions: Any
    normals: Any
    triangles: Any
    surfaces: Any
    two_sided: Any
    bounds: Optional[MeshBounds]
    left_out: List[LeftOutPart]


class TerrainMesh(NamedTuple):
    """A landblock's ground in landblock metres, every triangle facing up; arrays as ModelMesh's.
    Vertex (i, j), i east and j north, 0..8·subdivision each, is row (8·subdivision + 1)·i + j.
    ace-compat: subdivision 1, the 81 vertices and each cell's two triangles by its split, the
    very planes the placements stand on. strict: each cell cut into subdivision² squares whose
    corners lie on the bilinear surface the placements stand on, each cut along its cell's
    diagonal; inside a square the mesh is flat and may lie off that surface by up to a quarter of
    |h00 + h11 - h10 - h01| of the square's corners."""
    landblock: int
    mode: str
    subdivision: int
    positions: Any
    normals: Any
    triangles: Any


def _numpy(what: str) -> Any:
    if _np is None:
        raise ImportError(what + " needs NumPy (Debian: python3-numpy)")
    return _np


def _array(pointer: Any, shape: Tuple[int, ...], dtype: str) -> Any:
    """A NumPy copy of the C array at `pointer` (NULL when empty) of that shape."""
    array = _np.empty(shape, dtype=dtype)
    if array.size:
        ctypes.memmove(array.ctypes.data, pointer, array.nbytes)
    return array


def _model_mesh(m: _lib.ModelMesh) -> ModelMesh:
    try:
        n, t = m.vertex_count, m.triangle_count
        bounds = MeshBounds(tuple(m.min), tuple(m.max)) if m.has_bounds else None
        left_out = [LeftOutPart(p.part_index, p.id, _c.mv_left_out_kind_name(p.kind).decode())
                    for p in m.left_out[:m.left_out_count]] if m.left_out_count else []
        return ModelMesh(m.model_id, _array(m.positions, (n, 3), "<f4"), _array(m.normals, (n, 3), "<f4"),
                         _array(m.triangles, (t, 3), "<u4"), _array(m.surfaces, (t,), "<i8"),
                         _array(m.two_sided, (t,), "u1").astype(bool), bounds, left_out)
    finally:
        _c.mv_model_mesh_free(ctypes.byref(m))


def _terrain_mesh(m: _lib.TerrainMesh) -> Optional[TerrainMesh]:
    try:
        if not m.present:
            return None
        n, t = m.vertex_count, m.triangle_count
        return TerrainMesh(m.landblock, _c.mv_mode_name(m.mode).decode(), m.subdivision,
                           _array(m.positions, (n, 3), "<f4"), _array(m.normals, (n, 3), "<f4"),
                           _array(m.triangles, (t, 3), "<u4"))
    finally:
        _c.mv_terrain_mesh_free(ctypes.byref(m))


def _object(o: _lib.Object) -> Object:
    return Object(o.model_id, o.x, o.y, o.z, o.qw, o.qx, o.qy, o.qz)


def _hashes(h: _lib.ArchiveHashes) -> ArchiveHashes:
    return ArchiveHashes(h.portal.decode(), h.cell.decode(), h.local.decode())


def _ids(function: Any, handle: ctypes.c_void_p) -> List[int]:
    ids = ctypes.POINTER(ctypes.c_uint16)()
    count = ctypes.c_size_t()
    _call(function, handle, ctypes.byref(ids), ctypes.byref(count))
    return ids[:count.value] if count.value else []


# ---- Landblock -------------------------------------------------------------------------------


class _Held:
    """A handle of the library's and the calls in flight on it. A call enters (`with held as
    handle`) and leaves; closing marks it closed and frees the handle at once when no call is in
    flight, or else when the last one leaves, so no call ever runs on a freed handle."""

    __slots__ = ("_handle", "_free", "_what", "_lock", "_calls", "_closed")

    def __init__(self, handle: ctypes.c_void_p, free: Any, what: str) -> None:
        self._handle = handle
        self._free = free
        self._what = what
        self._lock = threading.Lock()
        self._calls = 0
        self._closed = False

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self) -> ctypes.c_void_p:
        with self._lock:
            if self._closed:
                raise InvalidArgumentError((f"the {self._what} is closed",))
            self._calls += 1
        return self._handle

    def __exit__(self, *exc: object) -> None:
        with self._lock:
            self._calls -= 1
            last = self._closed and self._calls == 0
        if last:
            self._free(self._handle)

    def close(self) -> None:
        with self._lock:
            if self._closed:
                return
            self._closed = True
            now = self._calls == 0
        if now:
            self._free(self._handle)


class _Owned:
    """A handle of the library's, freed by close(), by leaving a `with` block, or when collected."""

    _what = "handle"
    _held: _Held
    _finalizer: weakref.finalize

    def _hold(self, handle: ctypes.c_void_p, free: Any) -> None:
        self._held = _Held(handle, free, self._what)
        # The finalizer holds the _Held, not self: collecting self closes the handle, and a call in
        # flight keeps self alive anyway.
        self._finalizer = weakref.finalize(self, self._held.close)

    def close(self) -> None:
        """Frees the handle now rather than when it is collected; calls in flight on other threads
        finish first (the handle is freed when the last returns), and later calls raise
        InvalidArgumentError. Closing twice is allowed."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        """Whether close() was called (or the `with` block left)."""
        return self._held.closed

    def __enter__(self: "_Self") -> "_Self":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


_Self = TypeVar("_Self", bound=_Owned)


class Landblock(_Owned):
    """One landblock's ground as the scenery rule reads it, and the models standing on it.

    Vertex (vx, vy), 0..8 each, stands at (24 vx, 24 vy); per-vertex lists hold it at index
    9 vx + vy. Cell (cx, cy), 0..7 each, spans vertices (cx, cy) to (cx + 1, cy + 1); per-cell
    lists hold it at index 8 cx + cy.

    Attributes: id, mode, vertices (81 Vertex), heights, terrain_types, road_bits, scene_slots
    (81 each), splits (64 of "sw-ne" or "se-nw"), road (64 bools: cells the rule treats as road),
    road_cells, footprints (the building rectangles every candidate is tested against), and,
    read on first use, objects and buildings (through the World, which must still be open).
    The attributes stay after close(); ground_height() then raises InvalidArgumentError.
    """

    _what = "landblock"

    def __init__(self, world: "World", handle: ctypes.c_void_p) -> None:
        self._world = world
        self._hold(handle, _c.mv_landblock_free)
        terrain = _lib.sized(_lib.Terrain)
        _call(_c.mv_landblock_terrain, handle, ctypes.byref(terrain))
        boxes = ctypes.POINTER(_lib.Box)()
        count = ctypes.c_size_t()
        _call(_c.mv_landblock_buildings, handle, ctypes.byref(boxes), ctypes.byref(count))
        self.id: int = terrain.id
        self.mode: str = _c.mv_mode_name(terrain.mode).decode()
        self.vertices: List[Vertex] = [Vertex(v.height, v.terrain_word, v.terrain_type, v.road_bits, v.scene_slot)
                                       for v in terrain.vertices]
        self.heights: List[float] = [v.height for v in self.vertices]
        self.terrain_types: List[int] = [v.terrain_type for v in self.vertices]
        self.road_bits: List[int] = [v.road_bits for v in self.vertices]
        self.scene_slots: List[int] = [v.scene_slot for v in self.vertices]
        self.splits: List[str] = [_split_name(s) for s in terrain.splits]
        self.road: List[bool] = [bool(r) for r in terrain.road]
        self.road_cells: int = terrain.road_cells
        self.height_range: Tuple[float, float] = (terrain.lowest, terrain.highest)
        self.footprints: List[Box] = [Box(b.min_x, b.min_y, b.max_x, b.max_y) for b in boxes[:count.value]]
        self._objects: Optional[Tuple[List[Object], List[Building]]] = None

    def ground_height(self, x: float, y: float) -> float:
        """The ground height at (x, y) by the world's mode, in single precision: the very
        function that gives a placement its z. Outside 0..192 the nearest edge is extended."""
        with self._held as handle:
            return _c.mv_landblock_ground_height(handle, x, y)

    def _read_objects(self) -> Tuple[List[Object], List[Building]]:
        if self._objects is None:
            self._objects = self._world.objects(self.id)
        return self._objects

    @property
    def objects(self) -> List[Object]:
        """The landblock's static objects in record order."""
        return self._read_objects()[0]

    @property
    def buildings(self) -> List[Building]:
        """The landblock's buildings in record order, with their footprints."""
        return self._read_objects()[1]

    def __repr__(self) -> str:
        return f"<stravik.Landblock {self.id:#06x} {self.mode}{' closed' if self.closed else ''}>"


@functools.lru_cache(maxsize=None)
def _split_name(split: int) -> str:
    """The library's name of a cell split ("sw-ne" or "se-nw"), asked once per value."""
    return _c.mv_cell_split_name(split).decode()

# ---- World -----------------------------------------------------------------------------------


class World(_Owned):
    """A game world as the scenery rule reads it: a directory of the three archives, a region and
    a mode ("ace-compat" replays the reference server; "strict" is the renderer variant).

    Opening runs the pre-flight (a retail-clean directory, unless allow_modded) and reads the
    region record. It does not hash the three archives unless hash_archives=True: hashes() does
    that on its first call, so only a caller that asks for them pays for reading all three. Every
    query may run on any number of threads at once, and close() (or leaving a `with` block) may
    come while they run: they finish, and the World is freed when the last returns.

    Raises NotFoundError (the directory, an archive, the region record), InvalidArgumentError (a
    file where the directory is due, a bad mode, a region that is not 32 bits), RefusedError (not
    retail-clean), DamagedError, IoError.
    """

    _what = "world"

    def __init__(self, dat_dir: PathLike, mode: str = "ace-compat", region: int = DEFAULT_REGION,
                 hash_archives: bool = False, allow_modded: bool = False) -> None:
        options = _lib.sized(_lib.WorldOptions)
        options.region_did = _unsigned(region, 32, "region")
        options.mode = _mode_number(mode)
        options.hash_archives = 1 if hash_archives else 0
        options.allow_modded = 1 if allow_modded else 0
        handle = ctypes.c_void_p()
        _call(_c.mv_world_open, _path(dat_dir), ctypes.byref(options), ctypes.byref(handle))
        self._adopt(handle)

    @classmethod
    def _from_handle(cls, handle: ctypes.c_void_p) -> "World":
        world = cls.__new__(cls)
        world._adopt(handle)
        return world

    def _adopt(self, handle: ctypes.c_void_p) -> None:
        self._hold(handle, _c.mv_world_free)
        self._landblocks: Optional[List[int]] = None


    @property
    def mode(self) -> str:
        """The mode's canonical name: "ace-compat" or "strict"."""
        with self._held as handle:
            return _c.mv_mode_name(_c.mv_world_mode(handle)).decode()

    @property
    def region(self) -> int:
        """The region record's id."""
        with self._held as handle:
            return _c.mv_world_region(handle)

    def landblocks(self) -> List[int]:
        """Every landblock with a terrain record, ascending."""
        with self._held as handle:
            if self._landblocks is None:
                self._landblocks = _ids(_c.mv_world_landblocks, handle)
            return list(self._landblocks)

    def landblock(self, id: int) -> Optional[Landblock]:
        """The landblock's terrain, building footprints and ground height; None when the cell
        archive holds no terrain record for it (the bake skips such a landblock)."""
        id = _landblock_id(id)
        landblock = ctypes.c_void_p()
        with self._held as handle:
            _call(_c.mv_world_landblock, handle, id, ctypes.byref(landblock))
        return Landblock(self, landblock) if landblock.value else None

    def objects(self, id: int) -> Tuple[List[Object], List[Building]]:
        """The landblock's static objects and buildings in record order; empty lists when it has
        no object record."""
        id = _landblock_id(id)
        out = _lib.sized(_lib.LandblockObjects)
        with self._held as handle:
            _call(_c.mv_world_objects, handle, id, ctypes.byref(out))
        try:
            objects = [_object(out.objects[i]) for i in range(out.object_count)]
            buildings = []
            for i in range(out.building_count):
                b = out.buildings[i]
                footprint = Box(b.footprint.min_x, b.footprint.min_y, b.footprint.max_x,
                                b.footprint.max_y) if b.has_footprint else None
                buildings.append(Building(_object(b.model), footprint))
            return objects, buildings
        finally:
            _c.mv_landblock_objects_free(ctypes.byref(out))

    def placements(self, id: int) -> Optional[List[Placement]]:
        """The landblock's placements in generation order, exactly those the bake writes; None
        for a landblock without terrain."""
        return _placements(self._placement_list(id))

    def placements_array(self, id: int) -> Any:
        """The same placements as a NumPy structured array of PLACEMENT_DTYPE (fields named as
        the line's keys, in its order); None for a landblock without terrain. Needs NumPy."""
        return _placements_array(self._placement_list(id))

    def _placement_list(self, id: int) -> _lib.PlacementList:
        id = _landblock_id(id)
        out = _lib.sized(_lib.PlacementList)
        with self._held as handle:
            _call(_c.mv_world_placements, handle, id, ctypes.byref(out))
        return out

    def model_reach(self, obj_id: int) -> float:
        """How far model obj_id reaches from its origin on the ground at scale 1, in metres (0 for
        a model without a footprint). NotFoundError when the portal archive has no such record,
        InvalidArgumentError when obj_id is not 32 bits."""
        obj_id = _unsigned(obj_id, 32, "model id")
        reach = ctypes.c_double()
        with self._held as handle:
            _call(_c.mv_world_model_reach, handle, obj_id, ctypes.byref(reach))
        return reach.value

    def model_mesh(self, model_id: int) -> ModelMesh:
        """Model model_id's triangle mesh in its own frame (see ModelMesh), assembled once per
        World and shared by its threads; each call returns fresh arrays. NotFoundError when the
        portal archive has no such record or its class (the top byte) is neither 0x01 nor 0x02,
        DamagedError when it does not decode, InvalidArgumentError when model_id is not 32 bits.
        Needs NumPy."""
        model_id = _unsigned(model_id, 32, "model id")
        _numpy("model_mesh")
        out = _lib.sized(_lib.ModelMesh)
        with self._held as handle:
            _call(_c.mv_world_model_mesh, handle, model_id, ctypes.byref(out))
        return _model_mesh(out)

    def terrain_mesh(self, id: int, subdivide: int = 8) -> Optional[TerrainMesh]:
        """The landblock's ground mesh in the world's mode (see TerrainMesh); None for a landblock
        without terrain. subdivide, 1 to 64, cuts each cell of strict ground into subdivide²
        squares (0 takes the default, 8); ace-compat has no use for it but refuses the same
        numbers: InvalidArgumentError past 64. Needs NumPy."""
        id = _landblock_id(id)
        subdivide = _unsigned(subdivide, 32, "subdivide")
        _numpy("terrain_mesh")
        out = _lib.sized(_lib.TerrainMesh)
        with self._held as handle:
            _call(_c.mv_world_terrain_mesh, handle, id, subdivide, ctypes.byref(out))
        return _terrain_mesh(out)

    def max_reach(self) -> float:
        """No placement of this world reaches farther from its position than this, in metres."""
        reach = ctypes.c_double()
        with self._held as handle:
            _call(_c.mv_world_max_reach, handle, ctypes.byref(reach))
        return reach.value

    def terrain_type_names(self) -> List[str]:
        """The region's names of its terrain types, indexed by a vertex's terrain_type."""
        names = ctypes.POINTER(ctypes.c_char_p)()
        count = ctypes.c_size_t()
        with self._held as handle:  # the names live as long as the world
            _call(_c.mv_world_terrain_type_names, handle, ctypes.byref(names), ctypes.byref(count))
            return [names[i].decode("utf-8", "replace") for i in range(count.value)]

    def height_bounds(self) -> Tuple[float, float]:
        """The lowest and highest height the region's height table allows, in metres."""
        lowest, highest = ctypes.c_float(), ctypes.c_float()
        with self._held as handle:
            _call(_c.mv_world_height_bounds, handle, ctypes.byref(lowest), ctypes.byref(highest))
        return lowest.value, highest.value

    def hashes(self) -> ArchiveHashes:
        """The archives' SHA-256: taken while opening with hash_archives=True, otherwise on the
        first call (which reads all three archives) and kept."""
        out = _lib.ArchiveHashes()
        with self._held as handle:
            _call(_c.mv_world_hashes, handle, ctypes.byref(out))
        return _hashes(out)

    def __repr__(self) -> str:
        try:
            return f"<stravik.World {self.mode} region {self.region:#010x}>"
        except InvalidArgumentError:
            return "<stravik.World closed>"


# ---- A baked directory -----------------------------------------------------------------------


class Baked(_Owned):
    """A baked directory read back: its manifest, its placement files, and the world it was
    baked from. Any number of threads may read it at once."""

    _what = "baked directory"

    def __init__(self, dir: PathLike) -> None:
        handle = ctypes.c_void_p()
        _call(_c.mv_baked_open, _path(dir), ctypes.byref(handle))
        self._hold(handle, _c.mv_baked_free)
        m = _lib.sized(_lib.Manifest)
        _call(_c.mv_baked_manifest, handle, ctypes.byref(m))
        self.manifest: Manifest = Manifest(_hashes(m.archives), m.tool_version.decode("utf-8", "replace"),
                                           m.region_did, _c.mv_mode_name(m.mode).decode(), m.baked, m.skipped)
        self._landblocks = _ids(_c.mv_baked_landblocks, handle)


    def landblocks(self) -> List[int]:
        """The landblocks with a placement file, ascending."""
        return list(self._landblocks)

    def placements(self, id: int) -> Optional[List[Placement]]:
        """One placement file read back, every line held to the bake's form and the bytes to the
        sidecar; None when the directory has no placement file for the landblock."""
        return _placements(self._placement_list(id))

    def placements_array(self, id: int) -> Any:
        """The same as a NumPy structured array of PLACEMENT_DTYPE. Needs NumPy."""
        return _placements_array(self._placement_list(id))

    def _placement_list(self, id: int) -> _lib.PlacementList:
        id = _landblock_id(id)
        out = _lib.sized(_lib.PlacementList)
        with self._held as handle:
            _call(_c.mv_baked_placements, handle, id, ctypes.byref(out))
        return out

    def open_world(self, dat_dir: PathLike) -> World:
        """The world the bake was made from: dat_dir opened with the manifest's region and mode,
        its archives hashed and held to the manifest. RefusedError, one message per archive that
        differs, when they are not the bake's."""
        world = ctypes.c_void_p()
        with self._held as handle:
            _call(_c.mv_baked_open_world, handle, _path(dat_dir), ctypes.byref(world))
        return World._from_handle(world)


def read_baked(dir: PathLike) -> Baked:
    """Reads a baked directory's manifest and lists its placement files (see Baked)."""
    return Baked(dir)
