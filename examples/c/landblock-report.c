/* landblock-report in C, over the library's C interface: the same command line and the same
 * output, byte for byte, as the C++ example in examples/landblock-report.
 *
 *   landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]
 *   landblock-report DAT_DIR all [--mode ace-compat|strict] [--threads N]
 *
 * Build against an installed library:
 *   cc -o landblock-report landblock-report.c $(pkg-config --cflags --libs marrowvale)
 */

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <marrowvale/marrowvale.h>

/* Parses the command line into an options struct, opens one world and reports either a single
   landblock or all of them. The single report fetches everything first and prints only once every
   call has succeeded. The full report lets threads fill one outcome per landblock and prints them
   after all threads have been joined. Library errors end in fail, which prints and frees them and
   gives the exit status 1; bad usage gives 2. */
static const char kUsage[] =
    "usage: landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]\n"
    "       landblock-report DAT_DIR all [--mode ace-compat|strict] [--threads N]\n";
enum { kMostThreads = 256 };

/* "0xA9B4" or "A9B4": hexadecimal digits only, at most 0xFFFF. */
static int parse_landblock(const char* text, uint16_t* landblock) {
  unsigned long value = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  /* Catches both an empty argument and a bare "0x". */
  if (*text == '\0') return 0;
  for (; *text; ++text) {
    const char c = *text;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f') digit = (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = (unsigned)(c - 'A' + 10);
    else return 0;
    value = value * 16 + digit;
    /* Testing after every digit keeps value from overflowing however long the text is: "10000"
       reaches 65536 at its fifth digit and is refused, while leading zeros do no harm. */
    if (value > 0xFFFF) return 0;
  }
  *landblock = (uint16_t)value;
  return 1;
}

/* A plain decimal from 1 to kMostThreads. */
static int parse_threads(const char* text, unsigned* threads) {
  const size_t n = strlen(text);
  unsigned value = 0;
  size_t i;
  /* Three digits at most keep value under 1000, so the sum below cannot overflow; a leading zero
     is refused, which also rules out "0". */
  if (n == 0 || n > 3 || text[0] == '0') return 0;
  for (i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (unsigned)(text[i] - '0');
  }
  if (value < 1 || value > kMostThreads) return 0;
  *threads = value;
  return 1;
}

/* The parsed command line. landblock is set only when all is 0, and dat_dir points into argv
   rather than to a copy. */
typedef struct options {
  const char* dat_dir;
  int all;
  uint16_t landblock;
  mv_mode mode;
  int terrain;
  int objects;
  unsigned threads;
} options;

/* Fills o and returns 1, or returns 0 at the first argument that does not fit. An option given
   twice keeps its last value. */
static int parse(int argc, char** argv, options* o) {
  int i;
  if (argc < 3) return 0;
  o->dat_dir = argv[1];
  o->all = strcmp(argv[2], "all") == 0;
  o->mode = MV_MODE_ACE_COMPAT;
  o->terrain = 0;
  o->objects = 0;
  o->threads = 2;
  if (!o->all && !parse_landblock(argv[2], &o->landblock)) return 0;
  for (i = 3; i < argc; ++i) {
    const char* arg = argv[i];
    /* When the value is missing, this test fails and the argument falls through to the final else,
       so a trailing "--mode" is a usage error. The tests on o->all below likewise refuse options
       that belong to the other form of the command. */
    if (strcmp(arg, "--mode") == 0 && i + 1 < argc) {
      if (mv_mode_parse(argv[++i], &o->mode, NULL) != MV_OK) return 0;
    } else if (strcmp(arg, "--terrain") == 0 && !o->all) {
      o->terrain = 1;
    } else if (strcmp(arg, "--objects") == 0 && !o->all) {
      o->objects = 1;
    } else if (strcmp(arg, "--threads") == 0 && o->all && i + 1 < argc) {
      if (!parse_threads(argv[++i], &o->threads)) return 0;
    } else {
      return 0;
    }
  }
  return 1;
}

/* "error (KIND): outermost: ...: innermost" on standard error. */
static int fail(mv_status status, mv_error* error) {
  fprintf(stderr, "error (%s): %s\n", mv_status_name(status), mv_error_message(error));
  mv_error_free(error);
  return 1;
}

static void print_terrain(const mv_terrain* t) {
  unsigned vx, vy, cx, cy;
  for (vx = 0; vx < 9; ++vx) {
    for (vy = 0; vy < 9; ++vy) {
      /* Vertices are stored with vy running fastest, nine to a column: vertex (3, 2) is element
         29. The cells below follow the same order with eight, so cell (3, 2) is element 26. */
      const mv_vertex* v = &t->vertices[9 * vx + vy];
      printf("vertex %u %u %.6f %u %u %u\n", vx, vy, v->height, (unsigned)v->terrain_type, (unsigned)v->road_bits,
             (unsigned)v->scene_slot);
    }
  }
  for (cx = 0; cx < 8; ++cx) {
    for (cy = 0; cy < 8; ++cy) printf("cell %u %u %s\n", cx, cy, mv_cell_split_name(t->splits[8 * cx + cy]));
  }
}

static void print_model(const char* what, const mv_object* m) {
  printf("%s 0x%08X %.6f %.6f %.6f %.6f %.6f %.6f %.6f\n", what, (unsigned)m->model_id, m->x, m->y, m->z, m->qw, m->qx,
         m->qy, m->qz);
}

static int report_one(const mv_world* world, const options* o) {
  mv_error* error = NULL;
  mv_landblock* lb = NULL;
  mv_placement_list placements;
  mv_landblock_objects objects;
  mv_terrain terrain;
  const mv_box* boxes;
  size_t box_count, i;
  mv_status status;
  /* All three structs are initialised before the first call that can fail, so the cleanup below
     may free the lists even if they were never filled. */
  mv_placement_list_init(&placements, sizeof placements);
  mv_landblock_objects_init(&objects, sizeof objects);
  mv_terrain_init(&terrain, sizeof terrain);
  status = mv_world_landblock(world, o->landblock, &lb, &error);
  if (status != MV_OK) return fail(status, error);
  /* Success with a null lb means the landblock has no terrain record, which is reported as an
     answer and not as a failure. */
  if (!lb) {
    printf("landblock 0x%04X: no terrain record\n", (unsigned)o->landblock);
    return 0;
  }
  status = mv_world_placements(world, o->landblock, &placements, &error);
  /* Each call runs only if the ones before it succeeded, so status and error describe the first
     failure and error is never overwritten. */
  if (status == MV_OK && o->objects) status = mv_world_objects(world, o->landblock, &objects, &error);
  if (status == MV_OK) status = mv_landblock_terrain(lb, &terrain, &error);
  if (status == MV_OK) status = mv_landblock_buildings(lb, &boxes, &box_count, &error);
  if (status != MV_OK) {
    mv_landblock_objects_free(&objects);
    mv_placement_list_free(&placements);
    mv_landblock_free(lb);
    return fail(status, error);
  }
  printf("landblock 0x%04X mode %s placements %zu buildings %zu road-cells %u\n", (unsigned)o->landblock,
         mv_mode_name(mv_world_mode(world)), placements.count, box_count, (unsigned)terrain.road_cells);
  if (o->terrain) print_terrain(&terrain);
  for (i = 0; i < objects.object_count; ++i) print_model("object", &objects.objects[i]);
  for (i = 0; i < objects.building_count; ++i) print_model("building", &objects.buildings[i].model);
  for (i = 0; i < placements.count; ++i) {
    const mv_placement* p = &placements.items[i];
    /* The last column is computed from the landblock at the placement's x and y, so lb must stay
       alive until this loop ends. */
    printf("0x%08X %.6f %.6f %.6f %.6f\n", (unsigned)p->obj_id, p->x, p->y, p->z,
           mv_landblock_ground_height(lb, p->x, p->y));
  }
  mv_landblock_objects_free(&objects);
  mv_placement_list_free(&placements);
  mv_landblock_free(lb);
  return 0;
}

/* One landblock's line of `all`, or its failure. */
typedef struct outcome {
  /* Filled only when status is MV_OK. The longest line, with 64-bit sizes and a 32-bit count of
     road cells, takes 92 characters and the terminator, so 96 is enough. */
  char line[96];
  mv_status status;
  mv_error* error;
} outcome;

/* Shared by all threads of report_all. Only next changes under lock; world, ids and count are
   fixed before the threads start, and each element of outcomes is written by the one thread that
   drew its index. */
typedef struct shared_work {
  const mv_world* world;
  const uint16_t* ids;
  size_t count;
  outcome* outcomes;
  size_t next;
  pthread_mutex_t lock;
} shared_work;

/* Leaves either a line or an error in out, whose error must be null on entry. A landblock without
   terrain skips the building and terrain calls and keeps zeros for both counts. */
static void count_one(const mv_world* world, uint16_t id, outcome* out) {
  mv_landblock* lb = NULL;
  mv_placement_list placements;
  mv_terrain terrain;
  const mv_box* boxes = NULL;
  size_t box_count = 0;
  unsigned road_cells = 0;
  mv_placement_list_init(&placements, sizeof placements);
  mv_terrain_init(&terrain, sizeof terrain);
  out->status = mv_world_landblock(world, id, &lb, &out->error);
  if (out->status == MV_OK) out->status = mv_world_placements(world, id, &placements, &out->error);
  if (out->status == MV_OK && lb) {
    out->status = mv_landblock_buildings(lb, &boxes, &box_count, &out->error);
    if (out->status == MV_OK) out->status = mv_landblock_terrain(lb, &terrain, &out->error);
    if (out->status == MV_OK) road_cells = terrain.road_cells;
  }
  if (out->status == MV_OK) {
    snprintf(out->line, sizeof out->line, "0x%04X placements %zu buildings %zu road-cells %u\n", (unsigned)id,
             placements.count, box_count, road_cells);
  }
  mv_placement_list_free(&placements);
  mv_landblock_free(lb);
}

/* Each thread takes the next landblock from a shared counter; the lines are kept by index and
 * printed in order, so the output does not depend on the number of threads. */
static void* work(void* arg) {
  shared_work* w = (shared_work*)arg;
  for (;;) {
    size_t i;
    pthread_mutex_lock(&w->lock);
    /* The lock makes each index go to exactly one thread. next runs past count, since every thread
       draws one index too many before it stops: 3 landblocks and 2 threads leave it at 5. */
    i = w->next++;
    pthread_mutex_unlock(&w->lock);
    if (i >= w->count) return NULL;
    count_one(w->world, w->ids[i], &w->outcomes[i]);
  }
}

static int report_all(const mv_world* world, unsigned threads) {
  shared_work w;
  pthread_t pool[kMostThreads];
  unsigned started = 0, t;
  mv_error* error = NULL;
  int status = 0;
  size_t i;
  const mv_status listed = mv_world_landblocks(world, &w.ids, &w.count, &error);
  if (listed != MV_OK) return fail(listed, error);
  w.world = world;
  w.next = 0;
  /* Zeroed memory gives every outcome a null error. At least one element is asked for because
     calloc may return null for a size of zero, which would look like a lack of memory. */
  w.outcomes = (outcome*)calloc(w.count ? w.count : 1, sizeof(outcome));
  if (!w.outcomes) {
    fputs("error (io): out of memory\n", stderr);
    return 1;
  }
  pthread_mutex_init(&w.lock, NULL);
  for (t = 1; t < threads; ++t) {
    /* A thread that cannot be created is left out and its slot reused; the calling thread works
       too, so the report is completed even if none starts. */
    if (pthread_create(&pool[started], NULL, work, &w) == 0) ++started;
  }
  work(&w);
  /* The joins must precede both the destruction of the mutex and the reading of outcomes. */
  for (t = 0; t < started; ++t) pthread_join(pool[t], NULL);
  pthread_mutex_destroy(&w.lock);
  for (i = 0; i < w.count; ++i) {
    if (status == 0 && w.outcomes[i].status != MV_OK) {
      status = fail(w.outcomes[i].status, w.outcomes[i].error);
      /* fail has freed this error, so the pointer is cleared before the free below. */
      w.outcomes[i].error = NULL;
    }
    if (status == 0) fputs(w.outcomes[i].line, stdout);
    mv_error_free(w.outcomes[i].error);
  }
  free(w.outcomes);
  return status;
}

int main(int argc, char** argv) {
  options o;
  mv_world_options world_options;
  mv_world* world = NULL;
  mv_error* error = NULL;
  mv_status opened;
  int status;
  if (!parse(argc, argv, &o)) {
    fputs(kUsage, stderr);
    return 2;
  }
  mv_world_options_init(&world_options, sizeof world_options);
  world_options.mode = o.mode;
  opened = mv_world_open(o.dat_dir, &world_options, &world, &error);
  if (opened != MV_OK) return fail(opened, error);
  status = o.all ? report_all(world, o.threads) : report_one(world, &o);
  /* No thread uses the world any more, as report_all joins its pool before returning. */
  mv_world_free(world);
  if (status != 0) return status;
  /* A write error may surface only when the buffer is flushed, so success is decided here. */
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
