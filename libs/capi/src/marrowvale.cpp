// The C face over the world and baked-directory libraries. Every entry point catches at the
// boundary: a C caller has no way to receive a C++ exception, so whatever escapes the libraries
// (memory running out, in practice) becomes an mv_error like any other failure.
//
// The structs with a struct_size cross by the smaller of the caller's size and this library's, so
// that a program and a library built from different versions of the header still agree on every
// field both know.

#include "marrowvale/marrowvale.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/bake/baked_world.hpp"
#include "marrowvale/baked/format.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/common/sha256.hpp"
#include "marrowvale/common/version.hpp"
#include "marrowvale/world/mesh.hpp"
#include "marrowvale/world/world.hpp"

namespace mv = marrowvale;

// What a failing call leaves in the caller's error pointer. It is built whole in fail and only
// read afterwards, so the pointers that mv_error_chain_at and mv_error_message lend stay good
// until mv_error_free.
struct mv_error {
  mv_status kind;
  std::vector<std::string> chain;
  // The chain joined with ": " ahead of time, because mv_error_message returns a bare pointer and
  // needs a string that outlives the call.
  std::string joined;
};

// The world and the name tables lent out with it. A const mv_world is enough for every call except
// the one that frees it.
struct mv_world {
  mv::World world;
  // The region's names as NUL-terminated copies, made once at open: the library's views promise
  // no terminator, and the C caller keeps the pointers for the world's life.
  std::vector<std::string> type_names;
  // Points into the strings of type_names, so that vector must not grow or change once these are
  // taken: a reallocation moves the strings, and a short string keeps its characters inside
  // itself.
  std::vector<const char*> type_name_ptrs;
};

// A landblock moved out of the library, with its building footprints repeated as C boxes so that
// mv_landblock_buildings can lend an array instead of allocating one.
struct mv_landblock {
  mv::Landblock landblock;
  std::vector<mv_box> boxes;
};

// What mv_baked_open read from the directory. Placement files are not held here:
// mv_baked_placements opens them anew from dir on each call.
struct mv_baked {
  std::filesystem::path dir;
  mv::Manifest manifest;
  // Must be in ascending order of landblock, since mv_baked_placements finds an id here by binary
  // search.
  std::vector<mv::LandblockFiles> files;
  // The ids from files that have a placement file, in the same order, kept as a plain array that
  // mv_baked_landblocks can lend.
  std::vector<std::uint16_t> placement_ids;
};

// The placement line's twelve fields cross as they are, so a list is one copy of the library's.
static_assert(std::is_standard_layout_v<mv::SceneryPlacement> && sizeof(mv_placement) == sizeof(mv::SceneryPlacement));
// The placement hand_over copies the whole list with one memcpy, so a field moved on one side
// alone would give callers wrong values without any error. These offsets make such a change fail
// to compile.
static_assert(offsetof(mv_placement, obj_id) == offsetof(mv::SceneryPlacement, obj_id));
static_assert(offsetof(mv_placement, x) == offsetof(mv::SceneryPlacement, x));
static_assert(offsetof(mv_placement, scale) == offsetof(mv::SceneryPlacement, scale));
static_assert(offsetof(mv_placement, source_cell_x) == offsetof(mv::SceneryPlacement, source_cell_x));
static_assert(offsetof(mv_placement, source_obj_idx) == offsetof(mv::SceneryPlacement, source_obj_idx));
static_assert(sizeof(mv_box) == sizeof(mv::FootprintBox));
// A struct's size comes first, so that any version of it can be told apart by its first field.
static_assert(offsetof(mv_world_options, struct_size) == 0 && offsetof(mv_placement_list, struct_size) == 0 &&
              offsetof(mv_terrain, struct_size) == 0 && offsetof(mv_landblock_objects, struct_size) == 0 &&
              offsetof(mv_model_mesh, struct_size) == 0 && offsetof(mv_terrain_mesh, struct_size) == 0 &&
              offsetof(mv_manifest, struct_size) == 0);
// Positions and normals cross as the library's vectors and triangles as its index triples, one
// copy each.
static_assert(std::is_standard_layout_v<mv::Vector3> && sizeof(mv::Vector3) == 3 * sizeof(float));
// The mesh hand_over functions give this array to C as a flat run of indices, three to a triangle,
// which holds only if the triples have no padding between them.
static_assert(sizeof(std::array<std::uint32_t, 3>) == 3 * sizeof(std::uint32_t));

namespace {

// The system code is looked at before the kind: an Io error carrying ENOMEM becomes
// MV_OUT_OF_MEMORY, not MV_IO. Passing 0 for os_code gives the plain mapping of the kind, which
// mv_status_name relies on.
mv_status status_of(mv::ErrorKind kind, int os_code) {
  // Memory running out is the machine's state at that moment, not a fact about a file: a caller
  // retries or gives up differently.
  if (os_code == ENOMEM) return MV_OUT_OF_MEMORY;
  switch (kind) {
    case mv::ErrorKind::NotFound: return MV_NOT_FOUND;
    case mv::ErrorKind::Damaged: return MV_DAMAGED;
    case mv::ErrorKind::Io: return MV_IO;
    case mv::ErrorKind::Refused: return MV_REFUSED;
    case mv::ErrorKind::InvalidArgument: return MV_INVALID_ARGUMENT;
  }
  // Reached only by a value outside the cases above; it still has to be a failure, never MV_OK.
  return MV_IO;
}

// Hands `status` back, and the error to the caller who asked for it. When even the error cannot
// be allocated, the status alone still says what kind of failure it was.
mv_status fail(mv_error** out, mv_status status, std::vector<std::string> chain) noexcept {
  // A caller may pass NULL for the error and work from the status alone.
  if (out) {
    try {
      // Held by the unique_ptr until the text is complete, so that an allocation failing while
      // joining frees the half-built error.
      auto error = std::make_unique<mv_error>();
      error->kind = status;
      error->chain = std::move(chain);
      // The separator goes before every part but the first: the parts "read a" and "no such file"
      // become "read a: no such file".
      for (std::size_t i = 0; i < error->chain.size(); ++i) {
        if (i) error->joined += ": ";
        error->joined += error->chain[i];
      }
      *out = error.release();
    } catch (...) {
      *out = nullptr;
    }
  }
  return status;
}

// Copying the chain can itself run out of memory. The status is then still reported, with an empty
// chain and so an empty message.
mv_status fail(mv_error** out, const mv::Error& error) noexcept {
  try {
    return fail(out, status_of(error.kind(), error.os_code()), error.chain());
  } catch (...) {
    // The bare braces can only mean an empty chain because the string_view overload is declared
    // further down; with both in sight the call would be ambiguous, which is why later code spells
    // out the vector type.
    return fail(out, status_of(error.kind(), error.os_code()), {});
  }
}

mv_status fail(mv_error** out, mv_status status, std::string_view message) noexcept {
  try {
    return fail(out, status, std::vector<std::string>{std::string(message)});
  } catch (...) {
    return fail(out, status, std::vector<std::string>{});
  }
}

// For a NULL dat_dir given to mv_world_open the message reads "mv_world_open: dat_dir is NULL". If
// that text cannot be built, a fixed one takes its place and the status is the same.
mv_status invalid(mv_error** out, const char* function, const char* what) noexcept {
  try {
    return fail(out, MV_INVALID_ARGUMENT, std::string(function) + ": " + what + " is NULL");
  } catch (...) {
    return fail(out, MV_INVALID_ARGUMENT, "an argument is NULL");
  }
}

mv_status out_of_memory(mv_error** out) noexcept { return fail(out, MV_OUT_OF_MEMORY, "out of memory"); }

// Runs `body`, which returns a status; memory running out becomes out-of-memory, anything else it
// throws an io error.
template <class Body>
mv_status guarded(mv_error** error, Body&& body) noexcept {
  // The body reports expected failures by its own return value; only exceptions get to the
  // handlers below. The function is noexcept, so nothing may leave it, and the fail overloads used
  // in the handlers are noexcept too.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first or memory running
    // out would be reported as MV_IO.
    return out_of_memory(error);
  } catch (const std::exception& e) {
    return fail(error, MV_IO, e.what());
  } catch (...) {
    return fail(error, MV_IO, "unknown failure inside the library");
  }
}

// A C caller can store any integer in an mv_mode, so a value that is neither mode comes back as
// nothing and the caller of this function decides what that means.
std::optional<mv::BakeMode> bake_mode(mv_mode mode) {
  switch (mode) {
    case MV_MODE_ACE_COMPAT: return mv::BakeMode::AceCompat;
    case MV_MODE_STRICT: return mv::BakeMode::Strict;
  }
  return std::nullopt;
}

mv_mode c_mode(mv::BakeMode mode) { return mode == mv::BakeMode::Strict ? MV_MODE_STRICT : MV_MODE_ACE_COMPAT; }

// ---- Structs that carry their size ----

// The size of each such struct in its first published form: no caller's can be smaller. (Each is
// still in that form; a field added later leaves this number as it is.)
template <class T>
constexpr std::size_t kFirstSize = sizeof(T);

unsigned char* bytes_of(void* p) { return static_cast<unsigned char*>(p); }

// Writes `value` into the caller's struct: the fields both know, zeros in what lies past this
// library's fields, struct_size as the caller set it.
template <class T>
void write_sized(T* out, T value) {
  // Read before the copy, which overwrites the field, and put into value so that the copy writes
  // the same number back. The caller's struct_size must therefore be set before this is called.
  const std::size_t size = out->struct_size;
  value.struct_size = size;
  // With a T of 48 bytes, a caller's 40-byte struct gets the first 40 and nothing is written
  // beyond it; a 64-byte one gets all 48, and the line below zeroes the last 16.
  std::memcpy(out, &value, std::min(size, sizeof(T)));
  if (size > sizeof(T)) std::memset(bytes_of(out) + sizeof(T), 0, size - sizeof(T));
}

// An _init: `defaults` in the fields both know, zeros past them.
template <class T>
void init_sized(T* out, std::size_t struct_size, const T& defaults) {
  // With no room for the size field itself nothing can be written, so the struct is left as it
  // was.
  if (!out || struct_size < sizeof out->struct_size) return;
  // Has to be set first, because write_sized takes the number of bytes to write from this field
  // and the struct may hold anything until now.
  out->struct_size = struct_size;
  write_sized(out, defaults);
}

// False when the caller's struct is smaller than the first published form. A larger one passes,
// since a later header may have added fields.
template <class T>
bool sized(const T* s) {
  return s->struct_size >= kFirstSize<T>;
}

// Names the function, the argument, both sizes and the _init to call, as a size that is too small
// usually means that the struct was never set up.
template <class T>
mv_status unsized(mv_error** error, const char* function, const char* what, const T* s, const char* init) noexcept {
  try {
    return fail(error, MV_INVALID_ARGUMENT,
                std::string(function) + ": " + what + "->struct_size is " + std::to_string(s->struct_size) +
                    ", less than any version of the struct (" + std::to_string(kFirstSize<T>) +
                    " bytes): set it up with " + init);
  } catch (...) {
    return fail(error, MV_INVALID_ARGUMENT, "a struct_size is too small");
  }
}

// The caller's options in this library's struct: what both know, the defaults for fields a
// caller's older struct lacks. Nothing when a caller's later struct asks for more than this
// library knows (a field past ours that is not zero).
template <class T>
std::optional<T> read_sized(const T* in, const T& defaults) {
  // Starting from the defaults is what fills in the fields that a shorter struct lacks: if the
  // caller's size is 8 bytes less than ours, the last 8 bytes keep their default values.
  T value = defaults;
  const std::size_t size = in->struct_size;
  std::memcpy(&value, in, std::min(size, sizeof(T)));
  const auto* tail = reinterpret_cast<const unsigned char*>(in);
  // Runs only when the caller's struct is longer than ours. Zeros there mean that the newer fields
  // are unused; a single other byte is a request that would otherwise be dropped in silence.
  for (std::size_t i = sizeof(T); i < size; ++i) {
    if (tail[i] != 0) return std::nullopt;
  }
  // The copy brought in the caller's size, but the value is now a struct of this library's size.
  value.struct_size = sizeof(T);
  return value;
}

// Takes at most 64 characters and always ends in a NUL; a longer hash is cut and a shorter one
// leaves the bytes after its NUL untouched.
void copy_hash(char (&out)[65], const std::string& hash) {
  const std::size_t n = std::min(hash.size(), sizeof out - 1);
  std::memcpy(out, hash.data(), n);
  out[n] = '\0';
}

void copy_hashes(mv_archive_hashes& out, const mv::ArchiveHashes& hashes) {
  copy_hash(out.portal, hashes.portal);
  copy_hash(out.cell, hashes.cell);
  copy_hash(out.local, hashes.local);
}

// A list the caller frees with mv_placement_list_free (std::free): its own allocation, so that
// no C++ allocator is on either side of the free.
mv_status hand_over(std::span<const mv::SceneryPlacement> placements, mv_placement_list* out, mv_error** error) {
  // The last field is 1 here and 0 in kNoPlacements: that is how a caller tells a landblock with
  // an empty list from one that has no list at all. The leading 0 is replaced by the caller's size
  // in write_sized.
  mv_placement_list list{0, nullptr, placements.size(), 1};
  // malloc(0) may return NULL, which would be taken for memory running out, so an empty list skips
  // it and keeps items NULL.
  if (!placements.empty()) {
    list.items = static_cast<mv_placement*>(std::malloc(placements.size_bytes()));
    if (!list.items) return out_of_memory(error);
    std::memcpy(list.items, placements.data(), placements.size_bytes());
  }
  // Comes last, so on failure the caller's struct is unchanged. Whatever items pointed at before
  // is overwritten and not freed: a list must be freed before it is used again.
  write_sized(out, list);
  return MV_OK;
}

// Serves three uses: the state after an _init, the state after a free, and the answer for a
// landblock without placements.
constexpr mv_placement_list kNoPlacements{0, nullptr, 0, 0};

// Not hashing while opening: a renderer or a reader never needs the hashes, and one who does
// gets them from mv_world_hashes, computed once.
constexpr mv_world_options kDefaultWorldOptions{sizeof(mv_world_options), mv::kDefaultRegionDid, MV_MODE_ACE_COMPAT,
                                                0, 0};

// Moves the world into its handle before asking for the names, so that the views come from the
// world that is kept.
std::unique_ptr<mv_world> make_world(mv::World opened) {
  auto handle = std::unique_ptr<mv_world>(new mv_world{std::move(opened), {}, {}});
  for (std::string_view name : handle->world.terrain_type_names()) handle->type_names.emplace_back(name);
  // A second loop on purpose. Taking c_str() while type_names was still growing would leave
  // pointers to strings that have since moved.
  for (const std::string& name : handle->type_names) handle->type_name_ptrs.push_back(name.c_str());
  return handle;
}

// The orientation goes out with w first, then x, y, z.
mv_object c_object(const mv::PlacedModel& m) {
  const auto& o = m.frame.origin;
  const auto& q = m.frame.orientation;
  return mv_object{m.model_id, o.x, o.y, o.z, q.w, q.x, q.y, q.z};
}

// ---- Meshes ----

// The arrays of one mesh, each the caller's to free with std::free: all of them or none, so a
// failure part way leaves nothing behind.
class Arrays {
 public:
  Arrays() = default;
  Arrays(const Arrays&) = delete;
  Arrays& operator=(const Arrays&) = delete;
  // Frees whatever was taken unless release was called first, so an early return needs no clean-up
  // of its own.
  ~Arrays() {
    for (void* p : taken_) std::free(p);
  }

  // `count` elements of T, or NULL when `count` is 0; `ok()` turns false when memory runs out.
  template <class T>
  T* take(std::size_t count) {
    // After one failure later requests return NULL at once, so a caller can ask for everything and
    // test ok() a single time. NULL alone is not a failure, since a count of 0 gives it too.
    if (count == 0 || !ok_) return nullptr;
    // The division guards the product: a count large enough to wrap would otherwise allocate a
    // small block and the copy would run past its end.
    void* p = count <= SIZE_MAX / sizeof(T) ? std::malloc(count * sizeof(T)) : nullptr;
    if (!p) {
      ok_ = false;
      return nullptr;
    }
    taken_.push_back(p);
    return static_cast<T*>(p);
  }
  bool ok() const { return ok_; }
  // The caller owns them now.
  void release() { taken_.clear(); }

 private:
  std::vector<void*> taken_;
  bool ok_ = true;
};

// The target must have room for in.size() elements. For an empty vector it may be NULL, as take
// returns for 0, and memcpy must not be given NULL even for zero bytes.
template <class T>
void copy_out(T* out, const std::vector<T>& in) {
  if (!in.empty()) std::memcpy(out, in.data(), in.size() * sizeof(T));
}

// A kind outside the three is reported as damaged, so that the part still shows up as left out.
mv_left_out_kind c_left_out_kind(mv::LeftOutKind kind) {
  switch (kind) {
    case mv::LeftOutKind::NotGraphicsObject: return MV_LEFT_OUT_NOT_GRAPHICS_OBJECT;
    case mv::LeftOutKind::NotFound: return MV_LEFT_OUT_NOT_FOUND;
    case mv::LeftOutKind::Damaged: return MV_LEFT_OUT_DAMAGED;
  }
  return MV_LEFT_OUT_DAMAGED;
}

// Takes every array before filling any. The sizes rest on the mesh having one normal to each
// position, and one surface and one two_sided entry to each triangle.
mv_status hand_over(const mv::ModelMesh& m, mv_model_mesh* out, mv_error** error) {
  mv_model_mesh c{};
  c.model_id = m.model_id;
  c.vertex_count = m.positions.size();
  c.triangle_count = m.triangles.size();
  c.left_out_count = m.left_out.size();
  Arrays arrays;
  auto* positions = arrays.take<mv::Vector3>(c.vertex_count);
  auto* normals = arrays.take<mv::Vector3>(c.vertex_count);
  auto* triangles = arrays.take<std::array<std::uint32_t, 3>>(c.triangle_count);
  c.surfaces = arrays.take<std::int64_t>(c.triangle_count);
  c.two_sided = arrays.take<std::uint8_t>(c.triangle_count);
  c.left_out = arrays.take<mv_left_out_part>(c.left_out_count);
  // Returning here frees the arrays that did succeed, through the destructor of arrays, and leaves
  // the caller's struct as it was.
  if (!arrays.ok()) return out_of_memory(error);
  copy_out(positions, m.positions);
  copy_out(normals, m.normals);
  copy_out(triangles, m.triangles);
  copy_out(c.two_sided, m.two_sided);
  // The C side sees three floats to a vertex, so vertex i starts at positions[3 * i].
  c.positions = reinterpret_cast<float*>(positions);
  c.normals = reinterpret_cast<float*>(normals);
  c.triangles = reinterpret_cast<std::uint32_t*>(triangles);
  // No surface is -1: ids are 32 bits, so no id can be taken for it.
  for (std::size_t i = 0; i < c.triangle_count; ++i) c.surfaces[i] = m.surfaces[i] ? std::int64_t{*m.surfaces[i]} : -1;
  for (std::size_t i = 0; i < c.left_out_count; ++i) {
    const mv::LeftOutPart& part = m.left_out[i];
    c.left_out[i] = mv_left_out_part{part.part_index, part.id, c_left_out_kind(part.kind)};
  }
  // Without bounds, has_bounds, min and max stay at the zeros that c was created with, so the flag
  // must be read before the corners.
  if (m.bounds) {
    c.has_bounds = 1;
    std::memcpy(c.min, &m.bounds->min, sizeof c.min);
    std::memcpy(c.max, &m.bounds->max, sizeof c.max);
  }
  arrays.release();
  // By now the pointers in c belong to the caller. Arrays from an earlier mesh in the same struct
  // are overwritten and not freed here.
  write_sized(out, c);
  return MV_OK;
}

// The same scheme as for a model: take all, test once, copy, release, write.
mv_status hand_over(const mv::TerrainMesh& m, mv_terrain_mesh* out, mv_error** error) {
  mv_terrain_mesh c{};
  // Sets this mesh apart from the all-zero struct that mv_world_terrain_mesh writes for an id
  // without a landblock.
  c.present = 1;
  c.landblock = m.landblock;
  c.mode = c_mode(m.mode);
  c.subdivision = m.subdivision;
  c.vertex_count = m.positions.size();
  c.triangle_count = m.triangles.size();
  Arrays arrays;
  auto* positions = arrays.take<mv::Vector3>(c.vertex_count);
  auto* normals = arrays.take<mv::Vector3>(c.vertex_count);
  auto* triangles = arrays.take<std::array<std::uint32_t, 3>>(c.triangle_count);
  if (!arrays.ok()) return out_of_memory(error);
  copy_out(positions, m.positions);
  copy_out(normals, m.normals);
  copy_out(triangles, m.triangles);
  c.positions = reinterpret_cast<float*>(positions);
  c.normals = reinterpret_cast<float*>(normals);
  c.triangles = reinterpret_cast<std::uint32_t*>(triangles);
  arrays.release();
  write_sized(out, c);
  return MV_OK;
}

}  // namespace

extern "C" {

// ---- Status and errors ----

mv_status mv_error_kind(const mv_error* error) { return error ? error->kind : MV_INVALID_ARGUMENT; }

// The names below are the C++ libraries' own (to_string), whose views are of string literals and so
// end in a NUL.
const char* mv_status_name(mv_status status) {
  if (status == MV_OK) return "ok";
  // Not a kind of the C++ libraries: they report running out of memory as io.
  if (status == MV_OUT_OF_MEMORY) return "out-of-memory";
  // Goes through status_of backwards instead of keeping a second table, so the names follow that
  // mapping. The 0 keeps the memory case out of it.
  for (const mv::ErrorKind kind : {mv::ErrorKind::NotFound, mv::ErrorKind::Damaged, mv::ErrorKind::Io,
                                   mv::ErrorKind::Refused, mv::ErrorKind::InvalidArgument}) {
    if (status_of(kind, 0) == status) return mv::to_string(kind).data();
  }
  return "unknown";
}

size_t mv_error_chain_length(const mv_error* error) { return error ? error->chain.size() : 0; }

// NULL past the end as well as for a NULL error, so a caller can walk the chain until it gets
// NULL. The text belongs to the error.
const char* mv_error_chain_at(const mv_error* error, size_t index) {
  return error && index < error->chain.size() ? error->chain[index].c_str() : nullptr;
}

// Never NULL. The text is also empty for an error whose chain could not be copied.
const char* mv_error_message(const mv_error* error) { return error ? error->joined.c_str() : ""; }

void mv_error_free(mv_error* error) { delete error; }

// ---- Version and modes ----

const char* mv_version(void) { return MARROWVALE_VERSION_STRING; }

// Writes to mode only on success, so a caller's earlier value survives text that does not parse.
mv_status mv_mode_parse(const char* text, mv_mode* mode, mv_error** error) {
  if (!text) return invalid(error, "mv_mode_parse", "text");
  if (!mode) return invalid(error, "mv_mode_parse", "mode");
  return guarded(error, [&] {
    auto parsed = mv::bake_mode_from_str(text);
    if (!parsed) return fail(error, MV_INVALID_ARGUMENT, parsed.error());
    *mode = c_mode(*parsed);
    return MV_OK;
  });
}

// NULL for a value that is neither mode, so check the result before printing it.
const char* mv_mode_name(mv_mode mode) {
  const auto m = bake_mode(mode);
  return m ? mv::to_string(*m).data() : nullptr;
}

const char* mv_cell_split_name(mv_cell_split split) {
  switch (split) {
    case MV_SPLIT_SW_NE: return mv::to_string(mv::CellSplit::SwNe).data();
    case MV_SPLIT_SE_NW: return mv::to_string(mv::CellSplit::SeNw).data();
  }
  return nullptr;
}

// ---- Placements ----

void mv_placement_list_init(mv_placement_list* list, size_t struct_size) {
  init_sized(list, struct_size, kNoPlacements);
}

// Resets the list once its items are freed, keeping the caller's struct_size. A second call then
// frees NULL, which does nothing.
void mv_placement_list_free(mv_placement_list* list) {
  if (!list) return;
  std::free(list->items);
  write_sized(list, kNoPlacements);
}

// ---- World ----

void mv_world_options_init(mv_world_options* options, size_t struct_size) {
  init_sized(options, struct_size, kDefaultWorldOptions);
}

// NULL options mean the defaults. The world pointer is written only on success, and the handle is
// then the caller's to free with mv_world_free.
mv_status mv_world_open(const char* dat_dir, const mv_world_options* options, mv_world** world, mv_error** error) {
  if (!dat_dir) return invalid(error, "mv_world_open", "dat_dir");
  if (!world) return invalid(error, "mv_world_open", "world");
  return guarded(error, [&] {
    // Has to precede read_sized, which trusts struct_size for how many bytes it may read from the
    // caller.
    if (options && !sized(options)) return unsized(error, "mv_world_open", "options", options, "mv_world_options_init");
    const auto read = options ? read_sized(options, kDefaultWorldOptions) : kDefaultWorldOptions;
    if (!read) {
      return fail(error, MV_INVALID_ARGUMENT,
                  std::string("mv_world_open: the options set fields that this library (") + MARROWVALE_VERSION_STRING +
                      ") does not know");
    }
    const mv_world_options& c = *read;
    // Checked after the merge, so it covers the mode whether it came from the caller or from the
    // defaults.
    const auto mode = bake_mode(c.mode);
    if (!mode) return fail(error, MV_INVALID_ARGUMENT, "mv_world_open: mode is neither ace-compat nor strict");
    mv::WorldOptions o;
    o.region_did = c.region_did;
    o.mode = *mode;
    // The C fields are integers, and any value but 0 turns the option on.
    o.hash_archives = c.hash_archives != 0;
    o.allow_modded = c.allow_modded != 0;
    auto opened = mv::World::open(dat_dir, std::move(o));
    if (!opened) return fail(error, opened.error());
    *world = make_world(std::move(*opened)).release();
    return MV_OK;
  });
}

void mv_world_free(mv_world* world) { delete world; }

// A NULL world gives MV_MODE_ACE_COMPAT, which cannot be told from a real answer.
mv_mode mv_world_mode(const mv_world* world) { return world ? c_mode(world->world.mode()) : MV_MODE_ACE_COMPAT; }

uint32_t mv_world_region(const mv_world* world) { return world ? world->world.region_did() : 0; }

// Lends the library's own array, so there is nothing to free and the ids must not be used after
// mv_world_free.
mv_status mv_world_landblocks(const mv_world* world, const uint16_t** ids, size_t* count, mv_error** error) {
  if (!world) return invalid(error, "mv_world_landblocks", "world");
  if (!ids || !count) return invalid(error, "mv_world_landblocks", "ids or count");
  return guarded(error, [&] {
    const std::vector<std::uint16_t>& all = world->world.landblocks();
    *ids = all.data();
    *count = all.size();
    return MV_OK;
  });
}

// Has three outcomes: an error; MV_OK with kNoPlacements when the library has no list for the id;
// and MV_OK with a list, which may itself be empty. The last field of the struct separates the
// latter two.
mv_status mv_world_placements(const mv_world* world, uint16_t id, mv_placement_list* placements, mv_error** error) {
  if (!world) return invalid(error, "mv_world_placements", "world");
  if (!placements) return invalid(error, "mv_world_placements", "placements");
  if (!sized(placements)) {
    return unsized(error, "mv_world_placements", "placements", placements, "mv_placement_list_init");
  }
  return guarded(error, [&] {
    auto computed = world->world.placements(id);
    if (!computed) return fail(error, computed.error());
    if (!*computed) {
      write_sized(placements, kNoPlacements);
      return MV_OK;
    }
    return hand_over(**computed, placements, error);
  });
}

mv_status mv_world_model_reach(const mv_world* world, uint32_t obj_id, double* reach, mv_error** error) {
  if (!world) return invalid(error, "mv_world_model_reach", "world");
  if (!reach) return invalid(error, "mv_world_model_reach", "reach");
  return guarded(error, [&] {
    auto r = world->world.model_reach(obj_id);
    if (!r) return fail(error, r.error());
    *reach = *r;
    return MV_OK;
  });
}

// The library call has no error result of its own, so past the NULL checks this can fail only
// through an exception caught by guarded.
mv_status mv_world_max_reach(const mv_world* world, double* reach, mv_error** error) {
  if (!world) return invalid(error, "mv_world_max_reach", "world");
  if (!reach) return invalid(error, "mv_world_max_reach", "reach");
  return guarded(error, [&] {
    *reach = world->world.max_reach();
    return MV_OK;
  });
}

// Lends the table that make_world built, so there is no allocation and no guarded. Both the array
// and the strings last until mv_world_free.
mv_status mv_world_terrain_type_names(const mv_world* world, const char* const** names, size_t* count,
                                      mv_error** error) {
  if (!world) return invalid(error, "mv_world_terrain_type_names", "world");
  if (!names || !count) return invalid(error, "mv_world_terrain_type_names", "names or count");
  *names = world->type_name_ptrs.data();
  *count = world->type_name_ptrs.size();
  return MV_OK;
}

mv_status mv_world_height_bounds(const mv_world* world, float* lowest, float* highest, mv_error** error) {
  if (!world) return invalid(error, "mv_world_height_bounds", "world");
  if (!lowest || !highest) return invalid(error, "mv_world_height_bounds", "lowest or highest");
  *lowest = world->world.lowest_height();
  *highest = world->world.highest_height();
  return MV_OK;
}

// mv_archive_hashes has no struct_size, so unlike the other out structs it needs no _init and is
// written without a size check. It is left alone if the hashes cannot be had.
mv_status mv_world_hashes(const mv_world* world, mv_archive_hashes* hashes, mv_error** error) {
  if (!world) return invalid(error, "mv_world_hashes", "world");
  if (!hashes) return invalid(error, "mv_world_hashes", "hashes");
  return guarded(error, [&] {
    auto h = world->world.hashes();
    if (!h) return fail(error, h.error());
    copy_hashes(*hashes, *h);
    return MV_OK;
  });
}

// ---- A landblock's ground ----

mv_status mv_world_landblock(const mv_world* world, uint16_t id, mv_landblock** landblock, mv_error** error) {
  if (!world) return invalid(error, "mv_world_landblock", "world");
  if (!landblock) return invalid(error, "mv_world_landblock", "landblock");
  return guarded(error, [&] {
    auto read = world->world.landblock(id);
    if (!read) return fail(error, read.error());
    if (!*read) {
      *landblock = nullptr;
      return MV_OK;
    }
    auto handle = std::unique_ptr<mv_landblock>(new mv_landblock{std::move(**read), {}});
    // Reads from the handle and not from the result of the call, whose landblock has just been
    // moved away.
    for (const mv::FootprintBox& b : handle->landblock.buildings) {
      handle->boxes.push_back(mv_box{b.min_x, b.min_y, b.max_x, b.max_y});
    }
    *landblock = handle.release();
    return MV_OK;
  });
}

void mv_landblock_free(mv_landblock* landblock) { delete landblock; }

mv_status mv_landblock_terrain(const mv_landblock* landblock, mv_terrain* terrain, mv_error** error) {
  if (!landblock) return invalid(error, "mv_landblock_terrain", "landblock");
  if (!terrain) return invalid(error, "mv_landblock_terrain", "terrain");
  if (!sized(terrain)) return unsized(error, "mv_landblock_terrain", "terrain", terrain, "mv_terrain_init");
  const mv::Landblock& lb = landblock->landblock;
  mv_terrain t{};
  t.id = lb.id;
  t.mode = c_mode(lb.mode);
  // Vertices are laid out with y running fastest, 9 to a column: vx 2 and vy 3 give index 9 * 2 +
  // 3 = 21, and the last, 8 and 8, gives 80.
  for (unsigned vx = 0; vx < 9; ++vx) {
    for (unsigned vy = 0; vy < 9; ++vy) {
      const unsigned i = 9 * vx + vy;
      t.vertices[i] = mv_vertex{lb.heights[i], lb.terrain_words[i], static_cast<std::uint8_t>(lb.terrain_type(vx, vy)),
                                static_cast<std::uint8_t>(lb.road_bits(vx, vy)),
                                static_cast<std::uint8_t>(lb.scene_slot(vx, vy))};
    }
  }
  // The 8 by 8 cells between those 9 by 9 vertices have their own stride: cx 2 and cy 3 give 8 * 2
  // + 3 = 19. An index made for one array must not be used for the other.
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) {
      const unsigned i = 8 * cx + cy;
      t.splits[i] = lb.split(cx, cy) == mv::CellSplit::SwNe ? MV_SPLIT_SW_NE : MV_SPLIT_SE_NW;
      t.road[i] = lb.is_road(cx, cy) ? 1 : 0;
    }
  }
  t.road_cells = lb.road_cells();
  // The range comes as the lowest height first and then the highest.
  const auto range = lb.height_range();
  t.lowest = range[0];
  t.highest = range[1];
  write_sized(terrain, t);
  return MV_OK;
}

void mv_terrain_init(mv_terrain* terrain, size_t struct_size) { init_sized(terrain, struct_size, mv_terrain{}); }

// The array belongs to the landblock handle and goes with mv_landblock_free. Go by the count: with
// no buildings the pointer may be NULL.
mv_status mv_landblock_buildings(const mv_landblock* landblock, const mv_box** boxes, size_t* count,
                                 mv_error** error) {
  if (!landblock) return invalid(error, "mv_landblock_buildings", "landblock");
  if (!boxes || !count) return invalid(error, "mv_landblock_buildings", "boxes or count");
  *boxes = landblock->boxes.data();
  *count = landblock->boxes.size();
  return MV_OK;
}

// There is no error to return here, so a NULL landblock gives 0, which is also a possible height.
float mv_landblock_ground_height(const mv_landblock* landblock, float x, float y) {
  return landblock ? landblock->landblock.ground_height(x, y) : 0.0f;
}

// ---- A landblock's objects ----

mv_status mv_world_objects(const mv_world* world, uint16_t id, mv_landblock_objects* objects, mv_error** error) {
  if (!world) return invalid(error, "mv_world_objects", "world");
  if (!objects) return invalid(error, "mv_world_objects", "objects");
  if (!sized(objects)) return unsized(error, "mv_world_objects", "objects", objects, "mv_landblock_objects_init");
  return guarded(error, [&] {
    auto read = world->world.objects(id);
    if (!read) return fail(error, read.error());
    // struct_size is set to the full size now because the clean-up below passes this local struct
    // to mv_landblock_objects_free, which writes as many bytes as the field says.
    mv_landblock_objects out{sizeof out, nullptr, read->objects.size(), nullptr, read->buildings.size()};
    // Both lists or neither: a failure part way frees what it took.
    if (out.object_count) out.objects = static_cast<mv_object*>(std::malloc(out.object_count * sizeof(mv_object)));
    // A landblock without buildings keeps NULL here and is not a failure, which is why the test
    // below looks at each count together with its pointer.
    if (out.building_count) {
      out.buildings = static_cast<mv_building*>(std::malloc(out.building_count * sizeof(mv_building)));
    }
    if ((out.object_count && !out.objects) || (out.building_count && !out.buildings)) {
      mv_landblock_objects_free(&out);
      return out_of_memory(error);
    }
    // From here on only plain structs are copied and nothing can throw, so the two blocks cannot
    // be lost before they reach the caller.
    for (std::size_t i = 0; i < out.object_count; ++i) out.objects[i] = c_object(read->objects[i]);
    for (std::size_t i = 0; i < out.building_count; ++i) {
      const mv::Building& b = read->buildings[i];
      // The flag says whether the footprint counts. Without one the box is all zeros, which a
      // caller should not take for a real box at the origin.
      mv_building c{c_object(b.model), b.footprint ? 1 : 0, mv_box{0, 0, 0, 0}};
      if (b.footprint) c.footprint = mv_box{b.footprint->min_x, b.footprint->min_y, b.footprint->max_x, b.footprint->max_y};
      out.buildings[i] = c;
    }
    write_sized(objects, out);
    return MV_OK;
  });
}

void mv_landblock_objects_init(mv_landblock_objects* objects, size_t struct_size) {
  init_sized(objects, struct_size, mv_landblock_objects{});
}

// Frees both lists and zeroes the counts with the pointers, so that a loop over a freed struct
// finds nothing. The struct can be passed to mv_world_objects again as it stands.
void mv_landblock_objects_free(mv_landblock_objects* objects) {
  if (!objects) return;
  std::free(objects->objects);
  std::free(objects->buildings);
  write_sized(objects, mv_landblock_objects{});
}

// ---- Meshes for drawing ----

const char* mv_left_out_kind_name(mv_left_out_kind kind) {
  switch (kind) {
    case MV_LEFT_OUT_NOT_GRAPHICS_OBJECT: return mv::to_string(mv::LeftOutKind::NotGraphicsObject).data();
    case MV_LEFT_OUT_NOT_FOUND: return mv::to_string(mv::LeftOutKind::NotFound).data();
    case MV_LEFT_OUT_DAMAGED: return mv::to_string(mv::LeftOutKind::Damaged).data();
  }
  return nullptr;
}

void mv_model_mesh_init(mv_model_mesh* mesh, size_t struct_size) { init_sized(mesh, struct_size, mv_model_mesh{}); }

// Has to free each array that the model hand_over takes: one added there must be added here too.
// Arrays with a count of 0 are NULL, which std::free ignores.
void mv_model_mesh_free(mv_model_mesh* mesh) {
  if (!mesh) return;
  std::free(mesh->positions);
  std::free(mesh->normals);
  std::free(mesh->triangles);
  std::free(mesh->surfaces);
  std::free(mesh->two_sided);
  std::free(mesh->left_out);
  write_sized(mesh, mv_model_mesh{});
}

// The caller gets its own copies of the arrays, so the mesh outlives the world and is freed
// separately with mv_model_mesh_free.
mv_status mv_world_model_mesh(const mv_world* world, uint32_t model_id, mv_model_mesh* mesh, mv_error** error) {
  if (!world) return invalid(error, "mv_world_model_mesh", "world");
  if (!mesh) return invalid(error, "mv_world_model_mesh", "mesh");
  if (!sized(mesh)) return unsized(error, "mv_world_model_mesh", "mesh", mesh, "mv_model_mesh_init");
  return guarded(error, [&] {
    auto assembled = world->world.model_mesh(model_id);
    if (!assembled) return fail(error, assembled.error());
    return hand_over(**assembled, mesh, error);
  });
}

void mv_terrain_mesh_init(mv_terrain_mesh* mesh, size_t struct_size) {
  init_sized(mesh, struct_size, mv_terrain_mesh{});
}

// Clears the present field with the rest, so a freed mesh looks the same as one for an id without
// a landblock.
void mv_terrain_mesh_free(mv_terrain_mesh* mesh) {
  if (!mesh) return;
  std::free(mesh->positions);
  std::free(mesh->normals);
  std::free(mesh->triangles);
  write_sized(mesh, mv_terrain_mesh{});
}

mv_status mv_world_terrain_mesh(const mv_world* world, uint16_t id, unsigned subdivide, mv_terrain_mesh* mesh,
                                mv_error** error) {
  // C callers see only the header's two numbers. This stops the build if the library's limits move
  // away from them.
  static_assert(MV_TERRAIN_SUBDIVIDE_DEFAULT == mv::kDefaultTerrainSubdivision &&
                MV_TERRAIN_SUBDIVIDE_MAX == mv::kMaxTerrainSubdivision);
  if (!world) return invalid(error, "mv_world_terrain_mesh", "world");
  if (!mesh) return invalid(error, "mv_world_terrain_mesh", "mesh");
  if (!sized(mesh)) return unsized(error, "mv_world_terrain_mesh", "mesh", mesh, "mv_terrain_mesh_init");
  return guarded(error, [&] {
    // Refused rather than clamped as the C++ call does: a caller asking for 100 and drawing 64
    // would never learn that it did not get what it asked for.
    if (subdivide > mv::kMaxTerrainSubdivision) {
      return fail(error, MV_INVALID_ARGUMENT,
                  "mv_world_terrain_mesh: subdivide " + std::to_string(subdivide) + " is more than " +
                      std::to_string(mv::kMaxTerrainSubdivision));
    }
    auto read = world->world.landblock(id);
    if (!read) return fail(error, read.error());
    // As in mv_world_landblock, a missing landblock is MV_OK; here the sign is a zeroed mesh,
    // whose present field is 0.
    if (!*read) {
      write_sized(mesh, mv_terrain_mesh{});
      return MV_OK;
    }
    // 0 asks for the default. The temporary mesh lives until hand_over returns, by which time its
    // arrays have been copied.
    return hand_over(mv::terrain_mesh(**read, subdivide == 0 ? mv::kDefaultTerrainSubdivision : subdivide), mesh,
                     error);
  });
}

// ---- A baked directory ----

mv_status mv_baked_open(const char* dir, mv_baked** baked, mv_error** error) {
  if (!dir) return invalid(error, "mv_baked_open", "dir");
  if (!baked) return invalid(error, "mv_baked_open", "baked");
  return guarded(error, [&] {
    auto handle = std::make_unique<mv_baked>();
    handle->dir = dir;
    // The listing comes first, so if both it and the manifest would fail, the caller is told about
    // the listing.
    auto files = mv::list_baked_dir(handle->dir);
    if (!files) return fail(error, files.error());
    auto manifest = mv::read_manifest(handle->dir);
    if (!manifest) return fail(error, manifest.error());
    handle->manifest = std::move(*manifest);
    handle->files = std::move(*files);
    for (const mv::LandblockFiles& f : handle->files) {
      // An entry can lack a placement file, for instance when only its sidecar is there; such an
      // id is not offered to callers.
      if (f.placement) handle->placement_ids.push_back(f.landblock);
    }
    *baked = handle.release();
    return MV_OK;
  });
}

void mv_baked_free(mv_baked* baked) { delete baked; }

// The hashes are copied into the caller's struct but the version text is not.
mv_status mv_baked_manifest(const mv_baked* baked, mv_manifest* manifest, mv_error** error) {
  if (!baked) return invalid(error, "mv_baked_manifest", "baked");
  if (!manifest) return invalid(error, "mv_baked_manifest", "manifest");
  if (!sized(manifest)) return unsized(error, "mv_baked_manifest", "manifest", manifest, "mv_manifest_init");
  const mv::Manifest& m = baked->manifest;
  mv_manifest out{};
  copy_hashes(out.archives, m.archives);
  // Points into the handle's manifest, so it must not be used after mv_baked_free.
  out.tool_version = m.tool_version.c_str();
  out.region_did = m.region_did;
  out.mode = c_mode(m.mode);
  out.baked = m.baked;
  out.skipped = m.skipped;
  write_sized(manifest, out);
  return MV_OK;
}

void mv_manifest_init(mv_manifest* manifest, size_t struct_size) { init_sized(manifest, struct_size, mv_manifest{}); }

mv_status mv_baked_landblocks(const mv_baked* baked, const uint16_t** ids, size_t* count, mv_error** error) {
  if (!baked) return invalid(error, "mv_baked_landblocks", "baked");
  if (!ids || !count) return invalid(error, "mv_baked_landblocks", "ids or count");
  *ids = baked->placement_ids.data();
  *count = baked->placement_ids.size();
  return MV_OK;
}

// Reads one landblock's file from disk on each call and checks it against its sidecar when there
// is one. The list is handed over only after the whole file has been read and has passed.
mv_status mv_baked_placements(const mv_baked* baked, uint16_t id, mv_placement_list* placements, mv_error** error) {
  if (!baked) return invalid(error, "mv_baked_placements", "baked");
  if (!placements) return invalid(error, "mv_baked_placements", "placements");
  if (!sized(placements)) {
    return unsized(error, "mv_baked_placements", "placements", placements, "mv_placement_list_init");
  }
  return guarded(error, [&] {
    // Finds the first entry not below id, which need not be id itself: with entries 3, 7 and 9,
    // looking for 8 stops at 9.
    const auto files = std::lower_bound(baked->files.begin(), baked->files.end(), id,
                                        [](const mv::LandblockFiles& f, std::uint16_t v) { return f.landblock < v; });
    // The end has to be tested first, as the other two conditions read the entry. A missing entry
    // and one without a placement file both give MV_OK with kNoPlacements.
    if (files == baked->files.end() || files->landblock != id || !files->placement) {
      write_sized(placements, kNoPlacements);
      return MV_OK;
    }
    const std::filesystem::path path = baked->dir / mv::placement_file_name(id);
    // Adds the path to failures of the placement file, so that the message says which file was
    // being read.
    auto context = [&](mv::Error e) { return fail(error, std::move(e).context("read " + path.string())); };
    auto reader = mv::PlacementFileReader::open(path);
    if (!reader) return context(std::move(reader.error()));
    std::optional<mv::Sha256> sha;
    // Without a sidecar there is nothing to compare with, so the hash is not computed and the file
    // is taken as read.
    if (files->sidecar) {
      auto created = mv::Sha256::create();
      if (!created) return context(std::move(created.error()));
      sha.emplace(std::move(*created));
      // Set before the first next(), so that the hash is fed the bytes as the records are read and
      // the file need not be read twice.
      reader->observe([&sha](std::span<const char> bytes) { sha->update(bytes); });
    }
    std::vector<mv::SceneryPlacement> read;
    // Each next() gives an error, a placement, or nothing at the end. An error part way fails the
    // call, and the placements read so far are dropped.
    for (;;) {
      auto next = reader->next();
      if (!next) return context(std::move(next.error()));
      if (!*next) break;
      read.push_back(**next);
    }
    // Waits for the end of the file, since a hash of part of it could not match, and comes before
    // hand_over, so that a mismatch gives the caller no placements.
    if (sha) {
      const std::filesystem::path sidecar_path = baked->dir / mv::sidecar_file_name(id);
      auto recorded = mv::read_sidecar(sidecar_path);
      // A sidecar that is listed but cannot be read fails the call. The context names the sidecar
      // here, not the placement file.
      if (!recorded) return fail(error, std::move(recorded.error()).context("read " + sidecar_path.string()));
      const std::string actual = sha->finish();
      if (actual != *recorded) {
        return context(mv::Error(mv::ErrorKind::Damaged, "its SHA-256 is " + actual + ", its sidecar records " +
                                                             *recorded));
      }
    }
    return hand_over(read, placements, error);
  });
}

// Opens the archives in dat_dir using this directory's manifest where mv_world_open would take
// options. The result is an ordinary world handle: free it with mv_world_free, separately from
// baked.
mv_status mv_baked_open_world(const mv_baked* baked, const char* dat_dir, mv_world** world, mv_error** error) {
  if (!baked) return invalid(error, "mv_baked_open_world", "baked");
  if (!dat_dir) return invalid(error, "mv_baked_open_world", "dat_dir");
  if (!world) return invalid(error, "mv_baked_open_world", "world");
  return guarded(error, [&] {
    auto opened = mv::open_baked_world(baked->dir, baked->manifest, dat_dir);
    if (!opened) return fail(error, opened.error());
    *world = make_world(std::move(*opened)).release();
    return MV_OK;
  });
}

}  // extern "C"
