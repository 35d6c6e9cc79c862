/* marrowvale.h: the scenery engine of stravik from C and from any language with a C FFI.
 *
 * Open a directory of the game's three archives as an mv_world, then ask about any landblock:
 * its terrain, the ground height anywhere on it, its static objects and buildings and its
 * placements, exactly as the bake computes them; and the triangle meshes to draw its ground and
 * its models with. Read a baked directory back as an mv_baked.
 *
 * Units and frame, everywhere: metres, landblock-local, x east, y north, z up; a landblock covers
 * 0 <= x, y <= 192 and is 8 x 8 cells of 24 m. Landblock ids are 16 bits, x in the high byte.
 *
 * Conventions of every function:
 * - Each call that can fail returns an mv_status: MV_OK, or the kind of the failure. When `error`
 *   is not NULL, a failure also stores a new mv_error there (free it with mv_error_free); on
 *   success *error is left alone. Out parameters are written on success only.
 * - Handles (mv_world, mv_landblock, mv_baked) are opaque and freed by their own _free function;
 *   arrays the library allocates come in a struct freed by that struct's _free function. Pointers
 *   a handle hands out (names, id lists, building boxes) live as long as the handle.
 * - Threads: every query of an mv_world, mv_landblock or mv_baked may run on any number of
 *   threads at once on one handle; freeing a handle must not overlap any other call on it. An
 *   mv_error belongs to the thread that received it until it is freed.
 * - Nothing blocks on a lock of the caller's, and nothing is printed.
 * - Options and results the caller hands over as a struct (mv_world_options, mv_placement_list,
 *   mv_terrain, mv_landblock_objects, mv_model_mesh, mv_terrain_mesh, mv_manifest) begin with
 *   `struct_size`, which their _init function sets from the size the caller passes, `sizeof` of
 *   the caller's struct:
 *       mv_terrain terrain;
 *       mv_terrain_init(&terrain, sizeof terrain);
 *   A call reads and writes only the fields that both the caller's struct and the library know;
 *   fields of a later header that this library does not know are zeroed in a result, and options
 *   asking for them with anything but zero are refused (invalid-argument). A struct_size smaller
 *   than this header's first version of the struct is invalid-argument.
 *
 * What the SONAME promises: a program built against this header runs against every library
 * whose SONAME is libmarrowvale.so.0, older or newer, as long as it only calls functions that
 * library has. Within the SONAME, functions and the numbers of enums keep their signatures and
 * meanings; new functions, new enum values (new statuses among them: take an unknown status as
 * a failure) and new fields at the end of the structs with a struct_size may be added. The other
 * structs (mv_placement, mv_archive_hashes, mv_vertex, mv_box, mv_object, mv_building,
 * mv_left_out_part) never change: a different one would be a new struct with new functions.
 * Anything else changes the SONAME to libmarrowvale.so.1.
 *
 * Link with `pkg-config --libs marrowvale`; the header is C99 and includes only <stddef.h> and
 * <stdint.h>.
 */
#ifndef MARROWVALE_MARROWVALE_H
#define MARROWVALE_MARROWVALE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MV_API __attribute__((visibility("default")))
#else
#define MV_API
#endif

/* ---- Status and errors ------------------------------------------------------------------- */

/* MV_OK, or the kind of a failure; the numbers are part of the interface. */
typedef enum mv_status {
  MV_OK = 0,
  MV_NOT_FOUND = 1,        /* a directory, archive, record, manifest or placement file that is not there */
  MV_DAMAGED = 2,          /* an archive that does not decode; a manifest, sidecar or line that breaks the format */
  MV_IO = 3,               /* the system failing a read of something that is there */
  MV_REFUSED = 4,          /* a modded archive directory; archives other than a bake's own */
  MV_INVALID_ARGUMENT = 5, /* a file where a directory is due or the reverse; a bad argument or option */
  MV_OUT_OF_MEMORY = 6     /* memory ran out during the call; the handles stay usable. The error
                            * itself may not have been allocated: then *error is NULL. */
} mv_status;

typedef struct mv_error mv_error;

/* The failure's kind, never MV_OK. */
MV_API mv_status mv_error_kind(const mv_error* error);
/* The kind's name as the commands print it: "not-found", "damaged", "io", "refused",
 * "invalid-argument", "out-of-memory"; "ok" for MV_OK and "unknown" for any other number. Static
 * storage. */
MV_API const char* mv_status_name(mv_status status);
/* The message chain, outermost first: each step's line of context in front of the cause. At least
 * one message; index past the end gives NULL. Valid until mv_error_free. */
MV_API size_t mv_error_chain_length(const mv_error* error);
MV_API const char* mv_error_chain_at(const mv_error* error, size_t index);
/* The chain joined by ": ", as the commands print it after "error (KIND): ". */
MV_API const char* mv_error_message(const mv_error* error);
/* Frees the error; NULL is allowed. */
MV_API void mv_error_free(mv_error* error);

/* ---- Version and modes -------------------------------------------------------------------- */

/* The library's version, "MAJOR.MINOR.PATCH"; static storage. The shared library's SONAME carries
 * the major version. */
MV_API const char* mv_version(void);

/* The one switch of the placement rule: ace-compat replays the reference server (triangle-plane
 * heights, no slope test); strict is the renderer variant (bilinear heights, slope rejection). */
typedef enum mv_mode { MV_MODE_ACE_COMPAT = 0, MV_MODE_STRICT = 1 } mv_mode;

/* Accepts "ace-compat", "ace_compat", "acecompat" and "strict", exactly and case-sensitively;
 * anything else is MV_INVALID_ARGUMENT. */
MV_API mv_status mv_mode_parse(const char* text, mv_mode* mode, mv_error** error);
/* "ace-compat" or "strict"; NULL for another number. Static storage. */
MV_API const char* mv_mode_name(mv_mode mode);

/* ---- Placements --------------------------------------------------------------------------- */

/* One object the rule stands on a landblock: the twelve fields of a placement line, in its order.
 * Position in landblock metres, z the ground height at (x, y) by the mode's height function;
 * rotation the unit quaternion (qw, qx, qy, qz) about the vertical axis; uniform scale; obj_id the
 * model's record id; the terrain vertex (source_cell_x, source_cell_y), 0..8 each, and the index
 * of the template in its scene that made it. */
typedef struct mv_placement {
  uint32_t obj_id;
  float x;
  float y;
  float z;
  float qw;
  float qx;
  float qy;
  float qz;
  float scale;
  uint32_t source_cell_x;
  uint32_t source_cell_y;
  uint32_t source_obj_idx;
} mv_placement;

/* A landblock's placements in generation order. `present` is 0 when there is nothing to list (a
 * landblock without a terrain record, which the bake skips); `items` is then NULL and `count` 0.
 * Set up with mv_placement_list_init before the call that fills it; free with
 * mv_placement_list_free. */
typedef struct mv_placement_list {
  size_t struct_size;
  mv_placement* items;
  size_t count;
  int present;
} mv_placement_list;

/* Sets struct_size to `struct_size` (the caller's sizeof) and the rest to an empty list. */
MV_API void mv_placement_list_init(mv_placement_list* list, size_t struct_size);
/* Frees the items and empties the list, keeping struct_size, so it can be filled again; NULL and
 * an empty list are allowed. */
MV_API void mv_placement_list_free(mv_placement_list* list);

/* ---- World -------------------------------------------------------------------------------- */

typedef struct mv_world mv_world;

typedef struct mv_world_options {
  size_t struct_size;
  uint32_t region_did;  /* the region record; 0x13000000 by default */
  mv_mode mode;         /* MV_MODE_ACE_COMPAT by default */
  int hash_archives;    /* hash the three archives while opening; 0 by default: mv_world_hashes
                         * hashes them on its first call, and only a caller that asks pays for it */
  int allow_modded;     /* open a directory refused as modded; its placements are then that world's; 0 */
} mv_world_options;

/* Sets struct_size to `struct_size` (the caller's sizeof) and every field to its default above. */
MV_API void mv_world_options_init(mv_world_options* options, size_t struct_size);

/* Pre-flights `dat_dir` (a retail-clean directory of the three archives, hashed only when asked)
 * and reads the region record; `options` NULL takes the defaults. Errors: not-found (the
 * directory, an archive or the region record), invalid-argument (a file where the directory is
 * due, or a directory where an archive is; options not set up by mv_world_options_init), refused
 * (not retail-clean), damaged, io. Costs: the archives' directories, and with hashing all three
 * archives (about 1.7 GB on a full install). */
MV_API mv_status mv_world_open(const char* dat_dir, const mv_world_options* options, mv_world** world,
                               mv_error** error);
/* Frees the world; NULL is allowed. No other call may run on it meanwhile. */
MV_API void mv_world_free(mv_world* world);

MV_API mv_mode mv_world_mode(const mv_world* world);
MV_API uint32_t mv_world_region(const mv_world* world);

/* Every landblock with a terrain record, ascending. The array lives as long as the world; it is
 * computed on the first call. */
MV_API mv_status mv_world_landblocks(const mv_world* world, const uint16_t** ids, size_t* count, mv_error** error);

/* The landblock's placements in generation order, exactly those the bake writes (present 0 for a
 * landblock without terrain), into a list set up by mv_placement_list_init (or emptied by
 * mv_placement_list_free). Damaged when its record is there but unreadable. Reads the landblock's
 * records on every call. */
MV_API mv_status mv_world_placements(const mv_world* world, uint16_t id, mv_placement_list* placements,
                                     mv_error** error);

/* How far model `obj_id` reaches from its origin on the ground at scale 1, in metres (0 for a model
 * without a footprint). Not-found when the portal archive holds no record `obj_id`. */
MV_API mv_status mv_world_model_reach(const mv_world* world, uint32_t obj_id, double* reach, mv_error** error);
/* No placement of this world reaches farther from its position than this, in metres. Computed on
 * the first call. */
MV_API mv_status mv_world_max_reach(const mv_world* world, double* reach, mv_error** error);

/* The region's names of its terrain types, indexed by a vertex's terrain_type. The array and its
 * strings live as long as the world. */
MV_API mv_status mv_world_terrain_type_names(const mv_world* world, const char* const** names, size_t* count,
                                             mv_error** error);
/* The lowest and highest height the region's height table allows, in metres. */
MV_API mv_status mv_world_height_bounds(const mv_world* world, float* lowest, float* highest, mv_error** error);

/* SHA-256 of each archive: 64 lower-case hexadecimal digits and a NUL. */
typedef struct mv_archive_hashes {
  char portal[65];
  char cell[65];
  char local[65];
} mv_archive_hashes;

/* The archives' hashes: taken while opening when asked to, otherwise on the first call (then io
 * or not-found when an archive cannot be read; a call that failed is tried again next time). */
MV_API mv_status mv_world_hashes(const mv_world* world, mv_archive_hashes* hashes, mv_error** error);

/* ---- A landblock's ground ----------------------------------------------------------------- */

typedef struct mv_landblock mv_landblock;

/* Vertex (vx, vy), 0..8 each, stands at (24 vx, 24 vy); a landblock's 81 vertices are held at
 * index 9 vx + vy. */
typedef struct mv_vertex {
  float height;          /* metres */
  uint16_t terrain_word; /* as stored: bits 0..1 road, 2..6 terrain type, 11..15 scene slot */
  uint8_t terrain_type;  /* an index into mv_world_terrain_type_names */
  uint8_t road_bits;     /* 0..3 */
  uint8_t scene_slot;    /* which of its terrain type's scene types its scenery comes from */
} mv_vertex;

/* How a cell is cut into two terrain triangles: along the diagonal from its south-west to its
 * north-east corner, or from its south-east to its north-west. */
typedef enum mv_cell_split { MV_SPLIT_SW_NE = 0, MV_SPLIT_SE_NW = 1 } mv_cell_split;
/* "sw-ne" or "se-nw"; NULL for another number. Static storage. */
MV_API const char* mv_cell_split_name(mv_cell_split split);

/* An axis-aligned ground rectangle in landblock metres. */
typedef struct mv_box {
  float min_x;
  float min_y;
  float max_x;
  float max_y;
} mv_box;

/* A landblock's terrain: cell (cx, cy), 0..7 each, spans vertices (cx, cy) to (cx + 1, cy + 1)
 * and is held at index 8 cx + cy. */
typedef struct mv_terrain {
  size_t struct_size;
  uint16_t id;
  mv_mode mode;
  mv_vertex vertices[81];
  mv_cell_split splits[64];  /* as ace-compat's triangle-plane heights take them */
  uint8_t road[64];          /* 1 where the rule treats the cell as road */
  uint32_t road_cells;       /* how many of the 64 cells are road */
  float lowest;              /* the lowest and highest vertex height */
  float highest;
} mv_terrain;

/* The landblock's terrain and building boxes, or *landblock NULL (and MV_OK) when the cell archive
 * holds no terrain record for it. Damaged when the record is there but unreadable. */
MV_API mv_status mv_world_landblock(const mv_world* world, uint16_t id, mv_landblock** landblock, mv_error** error);
MV_API void mv_landblock_free(mv_landblock* landblock);

/* Sets struct_size to `struct_size` (the caller's sizeof) and the rest to zero. */
MV_API void mv_terrain_init(mv_terrain* terrain, size_t struct_size);
/* Copies the terrain into the caller's struct, set up by mv_terrain_init. */
MV_API mv_status mv_landblock_terrain(const mv_landblock* landblock, mv_terrain* terrain, mv_error** error);
/* The ground rectangles of the buildings whose models have a footprint, in building order: the
 * boxes every candidate is tested against. The array lives as long as the landblock. */
MV_API mv_status mv_landblock_buildings(const mv_landblock* landblock, const mv_box** boxes, size_t* count,
                                        mv_error** error);
/* The ground height at (x, y) by the world's mode: the very function that gives a placement its
 * z. strict: bilinear over the cell; ace-compat: the plane of the cell's triangle that holds the
 * point. Outside 0..192 the nearest edge is extended. Cannot fail. */
MV_API float mv_landblock_ground_height(const mv_landblock* landblock, float x, float y);

/* ---- A landblock's objects ---------------------------------------------------------------- */

/* A model standing in the landblock's records: its record id, the origin of its frame in
 * landblock metres and the frame's orientation, as stored. */
typedef struct mv_object {
  uint32_t model_id;
  float x;
  float y;
  float z;
  float qw;
  float qx;
  float qy;
  float qz;
} mv_object;

/* A building: its model and, when has_footprint, the ground rectangle candidates are tested against. */
typedef struct mv_building {
  mv_object model;
  int has_footprint;
  mv_box footprint;
} mv_building;

/* Both lists in record order; set up with mv_landblock_objects_init, free with
 * mv_landblock_objects_free. */
typedef struct mv_landblock_objects {
  size_t struct_size;
  mv_object* objects;
  size_t object_count;
  mv_building* buildings;
  size_t building_count;
} mv_landblock_objects;

/* Sets struct_size to `struct_size` (the caller's sizeof) and both lists to empty ones. */
MV_API void mv_landblock_objects_init(mv_landblock_objects* objects, size_t struct_size);
/* The landblock's static objects and buildings; empty lists when it has no object record. Damaged
 * when the record is there but does not decode. */
MV_API mv_status mv_world_objects(const mv_world* world, uint16_t id, mv_landblock_objects* objects,
                                  mv_error** error);
/* Frees both lists and empties them, keeping struct_size; NULL is allowed. */
MV_API void mv_landblock_objects_free(mv_landblock_objects* objects);

/* ---- Meshes for drawing ------------------------------------------------------------------- */

/* Triangle meshes: a model's, assembled from its records, and a landblock's ground, the surface
 * its placements stand on. Frame and units as everywhere (a model's mesh in its own frame); a
 * triangle's corners run counter-clockwise seen from its front, the side its normal points to.
 * Positions and normals are held as x, y, z per vertex, triangles as three vertex indices each.
 * The rule a model is assembled by, in short (the C++ header marrowvale/world/mesh.hpp has it in
 * full): a graphics object (class 0x01) is its drawing polygons, each a fan over its vertex ids;
 * a setup model (class 0x02) is its parts, each a graphics object scaled by the setup's default
 * scale and moved by the frame of its resting pose; a part that is not a graphics object, is
 * missing or does not decode is left out and listed. */

/* Why a setup's part is missing from its mesh. */
typedef enum mv_left_out_kind {
  MV_LEFT_OUT_NOT_GRAPHICS_OBJECT = 0, /* the part id's class is not 0x01 */
  MV_LEFT_OUT_NOT_FOUND = 1,           /* the portal archive holds no such record */
  MV_LEFT_OUT_DAMAGED = 2              /* the record is there but does not decode */
} mv_left_out_kind;
/* "not-graphics-object", "not-found" or "damaged"; NULL for another number. Static storage. */
MV_API const char* mv_left_out_kind_name(mv_left_out_kind kind);

/* A setup's part left out of its mesh: its index among the setup's parts, its record id, why. */
typedef struct mv_left_out_part {
  uint32_t part_index;
  uint32_t id;
  mv_left_out_kind kind;
} mv_left_out_part;

/* A model's triangle mesh in its own frame. Each array is NULL when its count is 0. Set up with
 * mv_model_mesh_init before the call that fills it; free with mv_model_mesh_free. */
typedef struct mv_model_mesh {
  size_t struct_size;
  uint32_t model_id;
  size_t vertex_count;
  float* positions;          /* vertex_count x 3 */
  float* normals;            /* vertex_count x 3, unit length */
  size_t triangle_count;
  uint32_t* triangles;       /* triangle_count x 3 vertex indices */
  int64_t* surfaces;         /* triangle_count: the triangle's surface id, or -1 for none */
  uint8_t* two_sided;        /* triangle_count: 1 when the triangle is drawn from both sides, else 0 */
  int has_bounds;            /* 0 for a mesh without triangles; min and max are then zero */
  float min[3];              /* the positions' axis-aligned bounds, x, y, z */
  float max[3];
  size_t left_out_count;
  mv_left_out_part* left_out; /* a setup's parts the rule left out, in part order */
} mv_model_mesh;

/* Sets struct_size to `struct_size` (the caller's sizeof) and the rest to an empty mesh. */
MV_API void mv_model_mesh_init(mv_model_mesh* mesh, size_t struct_size);
/* Frees the arrays and empties the mesh, keeping struct_size, so it can be filled again; NULL and
 * an empty mesh are allowed. */
MV_API void mv_model_mesh_free(mv_model_mesh* mesh);

/* Model `model_id`'s mesh, into a struct set up by mv_model_mesh_init (or emptied by
 * mv_model_mesh_free). The mesh is assembled once per world and shared by every thread that asks;
 * each call copies it out. Not-found when the portal archive holds no record `model_id` or its
 * class (the top byte) is neither 0x01 nor 0x02; damaged when the record does not decode; io when
 * a read fails, which is not remembered. A model whose parts are all left out is an empty mesh,
 * not a failure. */
MV_API mv_status mv_world_model_mesh(const mv_world* world, uint32_t model_id, mv_model_mesh* mesh, mv_error** error);

/* The subdivision of strict ground that a subdivide of 0 asks for, and the largest allowed. */
#define MV_TERRAIN_SUBDIVIDE_DEFAULT 8
#define MV_TERRAIN_SUBDIVIDE_MAX 64

/* A landblock's ground in landblock metres, every triangle facing up. `present` is 0 when the
 * landblock has no terrain record; the arrays are then NULL and the counts 0. Vertex (i, j), i
 * east and j north, 0..8 subdivision each, stands at (24 i / subdivision, 24 j / subdivision) and
 * is entry (8 subdivision + 1) i + j; triangles run cell by cell (cell (cx, cy) is entry
 * 8 cx + cy), square by square in the same order within a cell, two per square. A vertex's normal
 * is the area-weighted mean of the normals of the triangles around it.
 * - ace-compat: subdivision 1, the 81 vertices at their heights and each cell's two triangles by
 *   its split: the very planes its placements' heights come from.
 * - strict: each cell cut into subdivision x subdivision squares whose corners lie on the bilinear
 *   surface the placements stand on (mv_landblock_ground_height), each square cut along its
 *   cell's diagonal. Between the corners the mesh is flat, so a point inside a square can lie off
 *   the bilinear surface by up to a quarter of |h00 + h11 - h10 - h01| of the square's corners.
 * Set up with mv_terrain_mesh_init; free with mv_terrain_mesh_free. */
typedef struct mv_terrain_mesh {
  size_t struct_size;
  int present;
  uint16_t landblock;
  mv_mode mode;
  uint32_t subdivision;      /* squares per cell edge: always 1 in ace-compat */
  size_t vertex_count;
  float* positions;          /* vertex_count x 3 */
  float* normals;            /* vertex_count x 3, unit length, z > 0 */
  size_t triangle_count;
  uint32_t* triangles;       /* triangle_count x 3 vertex indices */
} mv_terrain_mesh;

/* Sets struct_size to `struct_size` (the caller's sizeof) and the rest to an absent mesh. */
MV_API void mv_terrain_mesh_init(mv_terrain_mesh* mesh, size_t struct_size);
/* Frees the arrays and empties the mesh, keeping struct_size; NULL is allowed. */
MV_API void mv_terrain_mesh_free(mv_terrain_mesh* mesh);

/* The ground mesh of landblock `id` in the world's mode, into a struct set up by
 * mv_terrain_mesh_init (present 0 for a landblock without terrain). `subdivide` is the strict
 * subdivision, 1 to MV_TERRAIN_SUBDIVIDE_MAX, and 0 asks for MV_TERRAIN_SUBDIVIDE_DEFAULT;
 * ace-compat has no use for it but refuses the same numbers. Invalid-argument for a larger
 * subdivide; damaged when the landblock's record is there but unreadable. Reads the landblock's
 * records on every call. */
MV_API mv_status mv_world_terrain_mesh(const mv_world* world, uint16_t id, unsigned subdivide, mv_terrain_mesh* mesh,
                                       mv_error** error);

/* ---- A baked directory -------------------------------------------------------------------- */

typedef struct mv_baked mv_baked;

/* What a bake was made from, as its manifest records it. */
typedef struct mv_manifest {
  size_t struct_size;
  mv_archive_hashes archives;
  const char* tool_version; /* lives as long as the mv_baked */
  uint32_t region_did;
  mv_mode mode;
  uint64_t baked;
  uint64_t skipped;
} mv_manifest;

/* Reads `dir`'s manifest and lists its placement files. Errors: not-found (the directory or its
 * manifest), invalid-argument (a manifest that is not a regular file), damaged (a manifest that
 * does not parse), io. */
MV_API mv_status mv_baked_open(const char* dir, mv_baked** baked, mv_error** error);
MV_API void mv_baked_free(mv_baked* baked);

/* Sets struct_size to `struct_size` (the caller's sizeof) and the rest to zero. */
MV_API void mv_manifest_init(mv_manifest* manifest, size_t struct_size);
/* The manifest, into the caller's struct, set up by mv_manifest_init. */
MV_API mv_status mv_baked_manifest(const mv_baked* baked, mv_manifest* manifest, mv_error** error);
/* The landblocks with a placement file, ascending, as listed when opened. The array lives as long
 * as the mv_baked. */
MV_API mv_status mv_baked_landblocks(const mv_baked* baked, const uint16_t** ids, size_t* count, mv_error** error);
/* One placement file read back, every line held to the bake's own form, and its bytes checked
 * against its sidecar when it has one, into a list set up as for mv_world_placements. present 0
 * when the directory holds no placement file for `id`. Damaged (with the line number) on a line that is not a placement line or bytes that are
 * not the sidecar's; invalid-argument on a file that is not a regular file. */
MV_API mv_status mv_baked_placements(const mv_baked* baked, uint16_t id, mv_placement_list* placements,
                                     mv_error** error);
/* Opens `dat_dir` with the manifest's region and mode, hashes its archives and holds them to the
 * manifest: refused, with one message per archive that differs, when the bake was not made from
 * them. Other errors as mv_world_open's. */
MV_API mv_status mv_baked_open_world(const mv_baked* baked, const char* dat_dir, mv_world** world, mv_error** error);

#ifdef __cplusplus
}
#endif

#endif /* MARROWVALE_MARROWVALE_H */
