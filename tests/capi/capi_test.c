/* capi_test WORLD: the C interface's promises that no report shows. Structs that carry their size
 * cross by the smaller of the caller's and the library's, so a program built against a later
 * header (a larger struct) works with this library and is refused only when it asks for what this
 * library does not know; memory running out is its own status and leaves the world usable; the
 * defaults are as the header says. Prints each failed check and ends with status 1 after any. */

#define _GNU_SOURCE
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

static void memory_running_out(const mv_world* world, uint16_t id) {
#ifdef MV_TEST_NO_MALLOC_FAILURE
  (void)world;
  (void)id;
  fprintf(stderr, "capi_test: memory running out is not tried where a sanitizer owns malloc\n");
#else
  mv_placement_list before, during, after;
  mv_error* error = NULL;
  mv_status status;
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
  mv_placement_list_free(&before);
  mv_placement_list_free(&after);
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
  }
  mv_world_free(world);
  if (failures) fprintf(stderr, "capi_test: %d failures\n", failures);
  return failures ? 1 : 0;
}
