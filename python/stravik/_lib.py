"""The C interface of libmarrowvale.so.0 as ctypes declarations; private to the package.

Every call goes through ctypes.CDLL, which lets go of the GIL for the call's length, so threads
sharing one World compute placements on several cores at once.

The library is found as _candidates() says; when it cannot be loaded, importing stravik fails with
an ImportError that names STRAVIK_LIBRARY.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, List
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_float, c_int, c_size_t, c_uint8,
                    c_uint16, c_uint32, c_int64, c_uint64, c_void_p)

LIBRARY_NAME = "libmarrowvale.so.0"


class Placement(Structure):
    _fields_ = [("obj_id", c_uint32), ("x", c_float), ("y", c_float), ("z", c_float), ("qw", c_float),
                ("qx", c_float), ("qy", c_float), ("qz", c_float), ("scale", c_float),
                ("source_cell_x", c_uint32), ("source_cell_y", c_uint32), ("source_obj_idx", c_uint32)]


class PlacementList(Structure):
    _fields_ = [("struct_size", c_size_t), ("items", c_void_p), ("count", c_size_t), ("present", c_int)]


class WorldOptions(Structure):
    _fields_ = [("struct_size", c_size_t), ("region_did", c_uint32), ("mode", c_int), ("hash_archives", c_int),
                ("allow_modded", c_int)]


class ArchiveHashes(Structure):
    _fields_ = [("portal", c_char * 65), ("cell", c_char * 65), ("local", c_char * 65)]


class Vertex(Structure):
    _fields_ = [("height", c_float), ("terrain_word", c_uint16), ("terrain_type", c_uint8), ("road_bits", c_uint8),
                ("scene_slot", c_uint8)]


class Box(Structure):
    _fields_ = [("min_x", c_float), ("min_y", c_float), ("max_x", c_float), ("max_y", c_float)]


class Terrain(Structure):
    _fields_ = [("struct_size", c_size_t), ("id", c_uint16), ("mode", c_int), ("vertices", Vertex * 81), ("splits", c_int * 64),
                ("road", c_uint8 * 64), ("road_cells", c_uint32), ("lowest", c_float), ("highest", c_float)]


class Object(Structure):
    _fields_ = [("model_id", c_uint32), ("x", c_float), ("y", c_float), ("z", c_float), ("qw", c_float),
                ("qx", c_float), ("qy", c_float), ("qz", c_float)]


class Building(Structure):
    _fields_ = [("model", Object), ("has_footprint", c_int), ("footprint", Box)]


class LandblockObjects(Structure):
    _fields_ = [("struct_size", c_size_t), ("objects", POINTER(Object)), ("object_count", c_size_t), ("buildings", POINTER(Building)),
                ("building_count", c_size_t)]


class Manifest(Structure):
    _fields_ = [("struct_size", c_size_t), ("archives", ArchiveHashes), ("tool_version", c_char_p), ("region_did", c_uint32), ("mode", c_int),
                ("baked", c_uint64), ("skipped", c_uint64)]


class LeftOutPart(Structure):
    _fields_ = [("part_index", c_uint32), ("id", c_uint32), ("kind", c_int)]


class ModelMesh(Structure):
    _fields_ = [("struct_size", c_size_t), ("model_id", c_uint32), ("vertex_count", c_size_t),
                ("positions", POINTER(c_float)), ("normals", POINTER(c_float)), ("triangle_count", c_size_t),
                ("triangles", POINTER(c_uint32)), ("surfaces", POINTER(c_int64)), ("two_sided", POINTER(c_uint8)),
                ("has_bounds", c_int), ("min", c_float * 3), ("max", c_float * 3), ("left_out_count", c_size_t),
                ("left_out", POINTER(LeftOutPart))]


class TerrainMesh(Structure):
    _fields_ = [("struct_size", c_size_t), ("present", c_int), ("landblock", c_uint16), ("mode", c_int),
                ("subdivision", c_uint32), ("vertex_count", c_size_t), ("positions", POINTER(c_float)),
                ("normals", POINTER(c_float)), ("triangle_count", c_size_t), ("triangles", POINTER(c_uint32))]


Handle = c_void_p
ErrorOut = POINTER(c_void_p)


def _candidates() -> List[str]:
    """Where the library may be, in the order tried: the path in STRAVIK_LIBRARY alone when it is
    set; otherwise the library an install put beside the package (its place relative to the
    package is written into _installed.py at install time), then the dynamic loader's search."""
    explicit = os.environ.get("STRAVIK_LIBRARY")
    if explicit:
        return [explicit]
    out = []
    try:
        from . import _installed
    except ImportError:  # a source tree: no install wrote it
        pass
    else:
        out.append(os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY)))
    out.append(LIBRARY_NAME)
    return out


def _open() -> ctypes.CDLL:
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as e:
            tried.append(f"{candidate}: {e}")
    raise ImportError("stravik cannot load its C library " + LIBRARY_NAME + " (" + "; ".join(tried) +
                      "): set STRAVIK_LIBRARY to the library's path, or install it where the dynamic loader "
                      "looks", name=__name__)


def _load() -> ctypes.CDLL:
    lib = _open()
    declarations = {
        "mv_error_kind": (c_int, [c_void_p]),
        "mv_status_name": (c_char_p, [c_int]),
        "mv_error_chain_length": (c_size_t, [c_void_p]),
        "mv_error_chain_at": (c_char_p, [c_void_p, c_size_t]),
        "mv_error_message": (c_char_p, [c_void_p]),
        "mv_error_free": (None, [c_void_p]),
        "mv_version": (c_char_p, []),
        "mv_mode_parse": (c_int, [c_char_p, POINTER(c_int), ErrorOut]),
        "mv_mode_name": (c_char_p, [c_int]),
        "mv_cell_split_name": (c_char_p, [c_int]),
        "mv_placement_list_init": (None, [POINTER(PlacementList), c_size_t]),
        "mv_placement_list_free": (None, [POINTER(PlacementList)]),
        "mv_world_options_init": (None, [POINTER(WorldOptions), c_size_t]),
        "mv_world_open": (c_int, [c_char_p, POINTER(WorldOptions), POINTER(Handle), ErrorOut]),
        "mv_world_free": (None, [Handle]),
        "mv_world_mode": (c_int, [Handle]),
        "mv_world_region": (c_uint32, [Handle]),
        "mv_world_landblocks": (c_int, [Handle, POINTER(POINTER(c_uint16)), POINTER(c_size_t), ErrorOut]),
        "mv_world_placements": (c_int, [Handle, c_uint16, POINTER(PlacementList), ErrorOut]),
        "mv_world_model_reach": (c_int, [Handle, c_uint32, POINTER(c_double), ErrorOut]),
        "mv_world_max_reach": (c_int, [Handle, POINTER(c_double), ErrorOut]),
        "mv_world_terrain_type_names": (c_int, [Handle, POINTER(POINTER(c_char_p)), POINTER(c_size_t), ErrorOut]),
        "mv_world_height_bounds": (c_int, [Handle, POINTER(c_float), POINTER(c_float), ErrorOut]),
        "mv_world_hashes": (c_int, [Handle, POINTER(ArchiveHashes), ErrorOut]),
        "mv_world_landblock": (c_int, [Handle, c_uint16, POINTER(Handle), ErrorOut]),
        "mv_landblock_free": (None, [Handle]),
        "mv_terrain_init": (None, [POINTER(Terrain), c_size_t]),
        "mv_landblock_terrain": (c_int, [Handle, POINTER(Terrain), ErrorOut]),
        "mv_landblock_buildings": (c_int, [Handle, POINTER(POINTER(Box)), POINTER(c_size_t), ErrorOut]),
        "mv_landblock_ground_height": (c_float, [Handle, c_float, c_float]),
        "mv_world_objects": (c_int, [Handle, c_uint16, POINTER(LandblockObjects), ErrorOut]),
        "mv_landblock_objects_init": (None, [POINTER(LandblockObjects), c_size_t]),
        "mv_landblock_objects_free": (None, [POINTER(LandblockObjects)]),
        "mv_left_out_kind_name": (c_char_p, [c_int]),
        "mv_model_mesh_init": (None, [POINTER(ModelMesh), c_size_t]),
        "mv_model_mesh_free": (None, [POINTER(ModelMesh)]),
        "mv_world_model_mesh": (c_int, [Handle, c_uint32, POINTER(ModelMesh), ErrorOut]),
        "mv_terrain_mesh_init": (None, [POINTER(TerrainMesh), c_size_t]),
        "mv_terrain_mesh_free": (None, [POINTER(TerrainMesh)]),
        "mv_world_terrain_mesh": (c_int, [Handle, c_uint16, ctypes.c_uint, POINTER(TerrainMesh), ErrorOut]),
        "mv_baked_open": (c_int, [c_char_p, POINTER(Handle), ErrorOut]),
        "mv_baked_free": (None, [Handle]),
        "mv_manifest_init": (None, [POINTER(Manifest), c_size_t]),
        "mv_baked_manifest": (c_int, [Handle, POINTER(Manifest), ErrorOut]),
        "mv_baked_landblocks": (c_int, [Handle, POINTER(POINTER(c_uint16)), POINTER(c_size_t), ErrorOut]),
        "mv_baked_placements": (c_int, [Handle, c_uint16, POINTER(PlacementList), ErrorOut]),
        "mv_baked_open_world": (c_int, [Handle, c_char_p, POINTER(Handle), ErrorOut]),
    }
    for name, (restype, argtypes) in declarations.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def sized(struct_type: Any) -> Any:
    """A new struct of `struct_type` set up by its _init with its size, as the C interface asks."""
    value = struct_type()
    _INITS[struct_type](ctypes.byref(value), ctypes.sizeof(value))
    return value


lib = _load()
_INITS = {PlacementList: lib.mv_placement_list_init, WorldOptions: lib.mv_world_options_init,
          Terrain: lib.mv_terrain_init, LandblockObjects: lib.mv_landblock_objects_init,
          Manifest: lib.mv_manifest_init, ModelMesh: lib.mv_model_mesh_init,
          TerrainMesh: lib.mv_terrain_mesh_init}
