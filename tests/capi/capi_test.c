/* capi_test WORLD: the C interface's promises that no report shows. Structs that carry their size
 * cross by the smaller of the caller's and the library's, so a program built against a later
 * header (a larger struct) works with this library and is refused only when it asks for what this
 * library does not know; memory running out is its own status and leaves the world usable; the
 * defaults are as the header says; the meshes are what the header promises (a landblock's ground
 * at the engine's heights, facing up, under its placements; a model's arrays consistent). Prints
 * each failed check and ends with status 1 after any. */

#define _GNU_SOURCE
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <marrowvale/marrowvale.h>

static int failures;
#define CHECK(cond)                                                               \
  do {                                                                            \
    if (!(cond)) {                                                                \
      fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond);    \
      ++failures;                                                                 \
    }                                                                             \
  } while (0)

/* Memory that runs out on demand: every malloc of the process fails while `fail_malloc` is set,
 * operator new's included (libstdc++ allocates through malloc). Not where a sanitizer owns
 * malloc. */
#ifndef MV_TEST_NO_MALLOC_FAILURE
extern void* __libc_malloc(size_t size);
static volatile int fail_malloc;
void* malloc(size_t size) { return fail_malloc ? NULL : __libc_malloc(size); }
#endif

/* The expected status, or a report of the one received and its message. */
static void expect_status(const char* what, mv_status got, mv_error* error, mv_status want, const char* text) {
  if (got != want) {
    fprintf(stderr, "%s: status %s, not %s (%s)\n", what, mv_status_name(got), mv_status_name(want),
            error ? mv_error_message(error) : "no error");
    ++failures;
  } else if (text && (!error || !strstr(mv_error_message(error), text))) {
    fprintf(stderr, "%s: the message \"%s\" does not say \"%s\"\n", what, error ? mv_error_message(error) : "",
            text);
    ++failures;
  }
  mv_error_free(error);
}

/* Runs `call`, which may set `err`, and checks its status and message. */
#define EXPECT(what, call, want, text)                \
  do {                                                \
    mv_error* err = NULL;                             \
    const mv_status got_ = (call);                    \
    expect_status((what), got_, err, (want), (text)); \
  } while (0)

/* A program built against a later header: each struct has grown by a field this library does not know. */
typedef struct later_options {
  mv_world_options options;
  uint64_t added;
} later_options;
typedef struct later_terrain {
  mv_terrain terrain;
  uint32_t added[3];
} later_terrain;
typedef struct later_placement_list {
  mv_placement_list list;
  uint64_t added;
} later_placement_list;
typedef struct later_objects {
  mv_landblock_objects objects;
  uint64_t added;
} later_objects;
typedef struct later_model_mesh {
  mv_model_mesh mesh;
  uint64_t added;
} later_model_mesh;
typedef struct later_terrain_mesh {
  mv_terrain_mesh mesh;
  uint64_t added;
} later_terrain_mesh;

static void options_defaults_and_later_headers(const char* dir) {
  mv_world_options options;
  later_options later;
  mv_world* world = NULL;
  memset(&options, 0xAB, sizeof options);
  mv_world_options_init(&options, sizeof options);
  CHECK(options.struct_size == sizeof options);
  CHECK(options.region_did == 0x13000000u && options.mode == MV_MODE_ACE_COMPAT);
  CHECK(options.hash_archives == 0); /* hashes on first request */
  CHECK(options.allow_modded == 0);

  memset(&later, 0xAB, sizeof later);
  mv_world_options_init(&later.options, sizeof later);
  CHECK(later.options.struct_size == sizeof later && later.added == 0);
  CHECK(later.options.region_did == 0x13000000u && later.options.hash_archives == 0);
  later.options.mode = MV_MODE_STRICT;
  EXPECT("open with a later header's options", mv_world_open(dir, &later.options, &world, &err), MV_OK, NULL);
  if (world) CHECK(mv_world_mode(world) == MV_MODE_STRICT);
  mv_world_free(world);
  world = NULL;
  later.added = 1;
  EXPECT("open asking for an option this library does not know", mv_world_open(dir, &later.options, &world, &err), MV_INVALID_ARGUMENT, "does not know");
  CHECK(world == NULL);
  options.struct_size = 0;
  EXPECT("open with options never set up", mv_world_open(dir, &options, &world, &err), MV_INVALID_ARGUMENT, "struct_size is 0");
}

static void results_reach_any_version(const mv_world* world, uint16_t id) {
  later_terrain terrain;
  later_placement_list placements;
  later_objects objects;
  mv_placement_list plain;
  mv_landblock* lb = NULL;
  size_t count;
  EXPECT("landblock", mv_world_landblock(world, id, &lb, &err), MV_OK, NULL);
  if (!lb) {
    ++failures;
    return;
  }

  mv_terrain_init(&terrain.terrain, sizeof terrain);
  memset(terrain.added, 0xAB, sizeof terrain.added);
  EXPECT("terrain into a later header's struct", mv_landblock_terrain(lb, &terrain.terrain, &err), MV_OK, NULL);
  CHECK(terrain.terrain.struct_size == sizeof terrain && terrain.terrain.id == id);
  CHECK(terrain.added[0] == 0 && terrain.added[1] == 0 && terrain.added[2] == 0);

  mv_placement_list_init(&plain, sizeof plain);
  EXPECT("placements", mv_world_placements(world, id, &plain, &err), MV_OK, NULL);
  CHECK(plain.struct_size == sizeof plain && plain.present == 1);
  mv_placement_list_init(&placements.list, sizeof placements);
  placements.added = 42;
  EXPECT("placements into a later header's struct", mv_world_placements(world, id, &placements.list, &err), MV_OK, NULL);
  CHECK(placements.list.struct_size == sizeof placements && placements.added == 0);
  CHECK(placements.list.count == plain.count && placements.list.present == 1);
  CHECK(plain.count == 0 ||
        memcmp(plain.items, placements.list.items, plain.count * sizeof(mv_placement)) == 0);
  count = plain.count;
  /* Freed, a list keeps its size and can be filled again. */
  mv_placement_list_free(&plain);
  CHECK(plain.struct_size == sizeof plain && plain.items == NULL && plain.count == 0 && plain.present == 0);
  EXPECT("placements into a freed list", mv_world_placements(world, id, &plain, &err), MV_OK, NULL);
  CHECK(plain.count == count);
  mv_placement_list_free(&plain);
  mv_placement_list_free(&placements.list);

  mv_landblock_objects_init(&objects.objects, sizeof objects);
  objects.added = 42;
  EXPECT("objects into a later header's struct", mv_world_objects(world, id, &objects.objects, &err), MV_OK, NULL);
  CHECK(objects.objects.struct_size == sizeof objects && objects.added == 0);
  mv_landblock_objects_free(&objects.objects);
  CHECK(objects.objects.struct_size == sizeof objects && objects.objects.objects == NULL);

  /* Never set up: refused before anything is written. */
  memset(&terrain, 0, sizeof terrain);
  EXPECT("terrain into a struct never set up", mv_landblock_terrain(lb, &terrain.terrain, &err), MV_INVALID_ARGUMENT, "mv_terrain_init");
  CHECK(terrain.terrain.id == 0);
  memset(&plain, 0, sizeof plain);
  EXPECT("placements into a list never set up", mv_world_placements(world, id, &plain, &err), MV_INVALID_ARGUMENT, "struct_size is 0");
  memset(&objects, 0, sizeof objects);
  EXPECT("objects into a struct never set up", mv_world_objects(world, id, &objects.objects, &err), MV_INVALID_ARGUMENT, "struct_size is 0");
  mv_landblock_free(lb);
}

/* ---- Meshes ---- */

static const float* at3(const float* a, uint32_t i) { return a + 3 * (size_t)i; }

static int unit(const float* n) {
  return fabs(sqrt((double)n[0] * n[0] + (double)n[1] * n[1] + (double)n[2] * n[2]) - 1.0) <= 1e-5;
}

/* The z of the cross product of (b - a) and (c - a): positive when a, b, c run counter-clockwise
 * seen from above. */
static double turn(const float* a, const float* b, const float* c) {
  return ((double)b[0] - a[0]) * ((double)c[1] - a[1]) - ((double)b[1] - a[1]) * ((double)c[0] - a[0]);
}

/* The barycentric weights of (x, y) in the triangle's ground projection; their least. */
static double weights(const float* a, const float* b, const float* c, double x, double y, double w[3]) {
  const double area = turn(a, b, c);
  w[0] = (((double)b[0] - x) * ((double)c[1] - y) - ((double)b[1] - y) * ((double)c[0] - x)) / area;
  w[1] = (((double)c[0] - x) * ((double)a[1] - y) - ((double)c[1] - y) * ((double)a[0] - x)) / area;
  w[2] = 1.0 - w[0] - w[1];
  return fmin(w[0], fmin(w[1], w[2]));
}

/* One landblock's ground mesh: vertices at the engine's heights, triangles facing up, and every
 * placement on it (ace-compat: within 1 mm, off cell lines; strict: within the square's twist). */
static void check_terrain_mesh(const mv_world* world, uint16_t id, unsigned subdivide) {
  const int strict = mv_world_mode(world) == MV_MODE_STRICT;
  mv_terrain_mesh mesh;
  mv_terrain terrain;
  mv_placement_list placements;
  mv_landblock* lb = NULL;
  uint32_t n, side, i, j;
  size_t k, checked = 0;
  float step;
  mv_terrain_mesh_init(&mesh, sizeof mesh);
  mv_terrain_init(&terrain, sizeof terrain);
  mv_placement_list_init(&placements, sizeof placements);
  EXPECT("terrain mesh", mv_world_terrain_mesh(world, id, subdivide, &mesh, &err), MV_OK, NULL);
  EXPECT("landblock", mv_world_landblock(world, id, &lb, &err), MV_OK, NULL);
  EXPECT("placements", mv_world_placements(world, id, &placements, &err), MV_OK, NULL);
  if (!lb || !mesh.present || mv_landblock_terrain(lb, &terrain, NULL) != MV_OK) {
    fprintf(stderr, "terrain mesh of 0x%04X: no landblock or no mesh\n", id);
    ++failures;
    goto done;
  }
  n = mesh.subdivision;
  side = 8 * n + 1;
  step = 24.0f / (float)n;
  CHECK(mesh.landblock == id && mesh.mode == mv_world_mode(world));
  CHECK(n == (strict ? (subdivide ? subdivide : MV_TERRAIN_SUBDIVIDE_DEFAULT) : 1));
  CHECK(mesh.vertex_count == (size_t)side * side && mesh.triangle_count == 128u * n * n);
  if (mesh.vertex_count != (size_t)side * side || mesh.triangle_count != 128u * n * n) goto done;
  for (i = 0; i < side; ++i) {
    for (j = 0; j < side; ++j) {
      const float* p = at3(mesh.positions, side * i + j);
      const float* normal = at3(mesh.normals, side * i + j);
      int heights_ok = 1;
      CHECK(fabsf(p[0] - step * (float)i) <= 1e-4f && fabsf(p[1] - step * (float)j) <= 1e-4f);
      /* The engine's heights: the stored ones at the landblock's vertices, the ground height the
       * placements stand at everywhere else. */
      if (i % n == 0 && j % n == 0) heights_ok = heights_ok && p[2] == terrain.vertices[9 * (i / n) + j / n].height;
      if (strict) heights_ok = heights_ok && p[2] == mv_landblock_ground_height(lb, p[0], p[1]);
      if (!heights_ok) {
        fprintf(stderr, "terrain mesh of 0x%04X: vertex (%u, %u) at %.6f, not the engine's height\n", id, i, j,
                (double)p[2]);
        ++failures;
      }
      CHECK(unit(normal) && normal[2] > 0.0f);
    }
  }
  for (k = 0; k < mesh.triangle_count; ++k) {
    const uint32_t* t = mesh.triangles + 3 * k;
    if (t[0] >= mesh.vertex_count || t[1] >= mesh.vertex_count || t[2] >= mesh.vertex_count) {
      fprintf(stderr, "terrain mesh of 0x%04X: triangle %zu names a vertex past the array\n", id, k);
      ++failures;
      goto done;
    }
    if (!(turn(at3(mesh.positions, t[0]), at3(mesh.positions, t[1]), at3(mesh.positions, t[2])) > 0)) {
      fprintf(stderr, "terrain mesh of 0x%04X: triangle %zu does not face up\n", id, k);
      ++failures;
    }
  }
  for (k = 0; k < placements.count; ++k) {
    const mv_placement* pl = &placements.items[k];
    /* The square under the placement and its two triangles, by the mesh's documented order. */
    const uint32_t si = pl->x >= 192.0f ? 8 * n - 1 : (uint32_t)(pl->x / step);
    const uint32_t sj = pl->y >= 192.0f ? 8 * n - 1 : (uint32_t)(pl->y / step);
    const size_t first = 2 * (((size_t)8 * (si / n) + sj / n) * n * n + (size_t)n * (si % n) + sj % n);
    double w[3], w2[3], z = 0, bound;
    const uint32_t* t = mesh.triangles + 3 * first;
    const float *c00 = at3(mesh.positions, side * si + sj), *c11 = at3(mesh.positions, side * (si + 1) + sj + 1);
    const float *c10 = at3(mesh.positions, side * (si + 1) + sj), *c01 = at3(mesh.positions, side * si + sj + 1);
    if (!strict && (fmodf(pl->x, 24.0f) == 0.0f || fmodf(pl->y, 24.0f) == 0.0f)) continue;
    if (weights(at3(mesh.positions, t[0]), at3(mesh.positions, t[1]), at3(mesh.positions, t[2]), pl->x, pl->y, w) <
        weights(at3(mesh.positions, t[3]), at3(mesh.positions, t[4]), at3(mesh.positions, t[5]), pl->x, pl->y, w2)) {
      t += 3;
      memcpy(w, w2, sizeof w);
    }
    if (fmin(w[0], fmin(w[1], w[2])) < -1e-4) {
      fprintf(stderr, "terrain mesh of 0x%04X: neither triangle of square (%u, %u) holds (%.6f, %.6f)\n", id, si, sj,
              (double)pl->x, (double)pl->y);
      ++failures;
      continue;
    }
    for (i = 0; i < 3; ++i) z += w[i] * at3(mesh.positions, t[i])[2];
    bound = strict ? 0.25 * fabs((double)c00[2] + c11[2] - c10[2] - c01[2]) + 1e-3 : 1e-3;
    if (fabs(z - pl->z) > bound) {
      fprintf(stderr, "terrain mesh of 0x%04X (%s): placement %zu at z %.6f, the mesh at %.6f, more than %.6f off\n",
              id, mv_mode_name(mv_world_mode(world)), k, (double)pl->z, z, bound);
      ++failures;
    }
    ++checked;
  }
  CHECK(placements.count == 0 || checked > 0);
done:
  mv_placement_list_free(&placements);
  mv_terrain_mesh_free(&mesh);
  mv_landblock_free(lb);
}

/* A model's arrays as the header describes them; 1 when it has triangles. A model the archive
 * lacks (the generator's scenes name some) is not-found, and stays so. */
static int check_model_mesh(const mv_world* world, uint32_t model_id) {
  mv_model_mesh mesh, again;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  size_t k;
  int c, ok = 1;
  mv_status status;
  mv_model_mesh_init(&mesh, sizeof mesh);
  mv_model_mesh_init(&again, sizeof again);
  status = mv_world_model_mesh(world, model_id, &mesh, NULL);
  if (status == MV_NOT_FOUND) {
    EXPECT("model mesh of a missing model again", mv_world_model_mesh(world, model_id, &mesh, &err), MV_NOT_FOUND,
           "is not in portal.dat");
    CHECK(mesh.positions == NULL);
    return 0;
  }
  EXPECT("model mesh", status, MV_OK, NULL);
  CHECK(mesh.model_id == model_id);
  for (k = 0; k < mesh.vertex_count; ++k) {
    ok = ok && unit(at3(mesh.normals, (uint32_t)k));
    for (c = 0; c < 3; ++c) {
      lo[c] = fminf(lo[c], mesh.positions[3 * k + c]);
      hi[c] = fmaxf(hi[c], mesh.positions[3 * k + c]);
    }
  }
  for (k = 0; k < mesh.triangle_count; ++k) {
    const uint32_t* t = mesh.triangles + 3 * k;
    ok = ok && t[0] < mesh.vertex_count && t[1] < mesh.vertex_count && t[2] < mesh.vertex_count;
    ok = ok && t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    ok = ok && mesh.surfaces[k] >= -1 && mesh.surfaces[k] <= (int64_t)UINT32_MAX && mesh.two_sided[k] <= 1;
  }
  CHECK(mesh.has_bounds == (mesh.triangle_count > 0));
  if (mesh.has_bounds) {
    for (c = 0; c < 3; ++c) ok = ok && mesh.min[c] == lo[c] && mesh.max[c] == hi[c];
  }
  for (k = 0; k < mesh.left_out_count; ++k) {
    ok = ok && mv_left_out_kind_name(mesh.left_out[k].kind) != NULL;
    ok = ok && (k == 0 || mesh.left_out[k - 1].part_index < mesh.left_out[k].part_index);
  }
  if (!ok) {
    fprintf(stderr, "model mesh 0x%08X: arrays not as the header describes them\n", model_id);
    ++failures;
  }
  /* Assembled once and shared: a second call copies out the same mesh. */
  EXPECT("model mesh again", mv_world_model_mesh(world, model_id, &again, &err), MV_OK, NULL);
  CHECK(again.vertex_count == mesh.vertex_count && again.triangle_count == mesh.triangle_count);
  if (again.vertex_count == mesh.vertex_count && again.triangle_count == mesh.triangle_count && mesh.vertex_count) {
    CHECK(memcmp(again.positions, mesh.positions, mesh.vertex_count * 3 * sizeof(float)) == 0);
    CHECK(mesh.triangle_count == 0 ||
          memcmp(again.triangles, mesh.triangles, mesh.triangle_count * 3 * sizeof(uint32_t)) == 0);
  }
  mv_model_mesh_free(&again);
  c = mesh.triangle_count > 0;
  mv_model_mesh_free(&mesh);
  CHECK(mesh.struct_size == sizeof mesh && mesh.positions == NULL && mesh.vertex_count == 0 && mesh.left_out == NULL);
  return c;
}

/* Adds the models standing on a landblock (its placements', static objects' and buildings') to the
 * `n` distinct ones in `out`; the new count. */
static size_t standing_models(const mv_world* world, uint16_t id, uint32_t* out, size_t n, size_t most) {
  mv_placement_list placements;
  mv_landblock_objects objects;
  size_t k, m;
  mv_placement_list_init(&placements, sizeof placements);
  mv_landblock_objects_init(&objects, sizeof objects);
  EXPECT("placements", mv_world_placements(world, id, &placements, &err), MV_OK, NULL);
  EXPECT("objects", mv_world_objects(world, id, &objects, &err), MV_OK, NULL);
  for (k = 0; k < placements.count + objects.object_count + objects.building_count; ++k) {
    const uint32_t model = k < placements.count ? placements.items[k].obj_id
                           : k < placements.count + objects.object_count
                               ? objects.objects[k - placements.count].model_id
                               : objects.buildings[k - placements.count - objects.object_count].model.model_id;
    for (m = 0; m < n && out[m] != model; ++m) {
    }
    if (m == n && n < most) out[n++] = model;
  }
  mv_landblock_objects_free(&objects);
  mv_placement_list_free(&placements);
  return n;
}

static void meshes(const char* dir, uint16_t busiest) {
  static const mv_mode modes[] = {MV_MODE_ACE_COMPAT, MV_MODE_STRICT};
  size_t m, k;
  for (m = 0; m < 2; ++m) {
    mv_world_options options;
    mv_world* world = NULL;
    const uint16_t* ids = NULL;
    size_t count = 0;
    mv_world_options_init(&options, sizeof options);
    options.mode = modes[m];
    EXPECT("open", mv_world_open(dir, &options, &world, &err), MV_OK, NULL);
    if (!world) return;
    EXPECT("landblocks", mv_world_landblocks(world, &ids, &count, &err), MV_OK, NULL);
    for (k = 0; k < count; ++k) check_terrain_mesh(world, ids[k], 0);
    /* Coarser and finer strict ground, and ace-compat's one form whatever it is asked. */
    check_terrain_mesh(world, busiest, 1);
    check_terrain_mesh(world, busiest, 3);
    check_terrain_mesh(world, busiest, MV_TERRAIN_SUBDIVIDE_MAX);
    mv_world_free(world);
  }
}

/* Every model standing anywhere in the world. */
static void model_meshes(const mv_world* world) {
  static uint32_t models[8192];
  const uint16_t* ids = NULL;
  size_t count = 0, n = 0, k, drawn = 0;
  mv_model_mesh mesh;
  EXPECT("landblocks", mv_world_landblocks(world, &ids, &count, &err), MV_OK, NULL);
  for (k = 0; k < count; ++k) n = standing_models(world, ids[k], models, n, sizeof models / sizeof models[0]);
  for (k = 0; k < n; ++k) drawn += (size_t)check_model_mesh(world, models[k]);
  CHECK(drawn > 0);
  mv_model_mesh_init(&mesh, sizeof mesh);
  /* Absent: a graphics object the archive lacks, and an id of a class that holds no model. */
  EXPECT("mesh of a missing model", mv_world_model_mesh(world, 0x01FFFFFFu, &mesh, &err), MV_NOT_FOUND, NULL);
  EXPECT("mesh of a record that is no model", mv_world_model_mesh(world, 0x7F000001u, &mesh, &err), MV_NOT_FOUND, NULL);
  CHECK(mesh.vertex_count == 0 && mesh.positions == NULL);
}

static void mesh_arguments(const mv_world* world, uint16_t id) {
  mv_terrain_mesh mesh;
  later_terrain_mesh later;
  later_model_mesh later_model;
  mv_model_mesh model;
  mv_terrain_mesh_init(&mesh, sizeof mesh);
  EXPECT("terrain mesh subdivided 65 times", mv_world_terrain_mesh(world, id, MV_TERRAIN_SUBDIVIDE_MAX + 1, &mesh, &err),
         MV_INVALID_ARGUMENT, "subdivide 65");
  CHECK(mesh.present == 0 && mesh.positions == NULL);
  EXPECT("terrain mesh of a landblock without terrain", mv_world_terrain_mesh(world, 0xFEFE, 0, &mesh, &err), MV_OK, NULL);
  CHECK(mesh.present == 0 && mesh.vertex_count == 0 && mesh.positions == NULL && mesh.triangles == NULL);

  mv_terrain_mesh_init(&later.mesh, sizeof later);
  later.added = 42;
  EXPECT("terrain mesh into a later header's struct", mv_world_terrain_mesh(world, id, 2, &later.mesh, &err), MV_OK, NULL);
  CHECK(later.mesh.struct_size == sizeof later && later.added == 0 && later.mesh.present == 1);
  mv_terrain_mesh_free(&later.mesh);
  CHECK(later.mesh.struct_size == sizeof later && later.mesh.positions == NULL && later.mesh.present == 0);
  mv_model_mesh_init(&later_model.mesh, sizeof later_model);
  later_model.added = 42;
  EXPECT("model mesh into a later header's struct", mv_world_model_mesh(world, 0x7F000001u, &later_model.mesh, &err),
         MV_NOT_FOUND, NULL);
  CHECK(later_model.added == 42); /* nothing written on failure */

  memset(&mesh, 0, sizeof mesh);
  EXPECT("terrain mesh into a struct never set up", mv_world_terrain_mesh(world, id, 0, &mesh, &err), MV_INVALID_ARGUMENT,
         "mv_terrain_mesh_init");
  memset(&model, 0, sizeof model);
  EXPECT("model mesh into a struct never set up", mv_world_model_mesh(world, 1, &model, &err), MV_INVALID_ARGUMENT,
         "mv_model_mesh_init");
  CHECK(strcmp(mv_left_out_kind_name(MV_LEFT_OUT_NOT_GRAPHICS_OBJECT), "not-graphics-object") == 0 &&
        strcmp(mv_left_out_kind_name(MV_LEFT_OUT_NOT_FOUND), "not-found") == 0 &&
        strcmp(mv_left_out_kind_name(MV_LEFT_OUT_DAMAGED), "damaged") == 0 &&
        mv_left_out_kind_name((mv_left_out_kind)3) == NULL);
}

static void memory_running_out(const mv_world* world, uint16_t id) {
#ifdef MV_TEST_NO_MALLOC_FAILURE
  (void)world;
  (void)id;
  fprintf(stderr, "capi_test: memory running out is not tried where a sanitizer owns malloc\n");
#else
  mv_placement_list before, during, after;
  mv_model_mesh mesh;
  mv_error* error = NULL;
  mv_status status;
  uint32_t model;
  size_t vertices;
  mv_placement_list_init(&before, sizeof before);
  mv_placement_list_init(&during, sizeof during);
  mv_placement_list_init(&after, sizeof after);
  EXPECT("placements", mv_world_placements(world, id, &before, &err), MV_OK, NULL);
  fail_malloc = 1;
  status = mv_world_placements(world, id, &during, &error);
  fail_malloc = 0;
  /* The error itself could not be allocated: the status alone says what happened. */
  CHECK(status == MV_OUT_OF_MEMORY);
  CHECK(error == NULL);
  CHECK(during.items == NULL && during.present == 0);
  CHECK(strcmp(mv_status_name(MV_OUT_OF_MEMORY), "out-of-memory") == 0);
  EXPECT("placements once memory is back", mv_world_placements(world, id, &after, &err), MV_OK, NULL);
  CHECK(after.count == before.count &&
        (before.count == 0 || memcmp(before.items, after.items, before.count * sizeof(mv_placement)) == 0));
  model = before.count ? before.items[0].obj_id : 0;
  mv_placement_list_free(&before);
  mv_placement_list_free(&after);

  /* A mesh already assembled, copied out while memory runs out: nothing handed over, nothing kept. */
  mv_model_mesh_init(&mesh, sizeof mesh);
  EXPECT("model mesh", mv_world_model_mesh(world, model, &mesh, &err), MV_OK, NULL);
  vertices = mesh.vertex_count;
  mv_model_mesh_free(&mesh);
  fail_malloc = 1;
  status = mv_world_model_mesh(world, model, &mesh, &error);
  fail_malloc = 0;
  CHECK(status == MV_OUT_OF_MEMORY && error == NULL);
  CHECK(mesh.positions == NULL && mesh.vertex_count == 0);
  EXPECT("model mesh once memory is back", mv_world_model_mesh(world, model, &mesh, &err), MV_OK, NULL);
  CHECK(mesh.vertex_count == vertices);
  mv_model_mesh_free(&mesh);
#endif
}

int main(int argc, char** argv) {
  mv_world* world = NULL;
  const uint16_t* ids = NULL;
  size_t count = 0, i, busiest = 0, most = 0;
  if (argc != 2) {
    fputs("usage: capi_test WORLD\n", stderr);
    return 2;
  }
  options_defaults_and_later_headers(argv[1]);
  EXPECT("open", mv_world_open(argv[1], NULL, &world, &err), MV_OK, NULL);
  if (!world) return 1;
  EXPECT("landblocks", mv_world_landblocks(world, &ids, &count, &err), MV_OK, NULL);
  CHECK(count > 0);
  /* The landblock with the most placements, so that every list has items to compare. */
  for (i = 0; i < count; ++i) {
    mv_placement_list list;
    mv_placement_list_init(&list, sizeof list);
    if (mv_world_placements(world, ids[i], &list, NULL) == MV_OK && list.count > most) {
      most = list.count;
      busiest = i;
    }
    mv_placement_list_free(&list);
  }
  CHECK(most > 0);
  if (count > 0) {
    results_reach_any_version(world, ids[busiest]);
    memory_running_out(world, ids[busiest]);
    model_meshes(world);
    mesh_arguments(world, ids[busiest]);
    meshes(argv[1], ids[busiest]);
  }
  mv_world_free(world);
  if (failures) fprintf(stderr, "capi_test: %d failures\n", failures);
  return failures ? 1 : 0;
}
