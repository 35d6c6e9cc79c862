/*
 * Opens a GLB file once, in the constructor, and answers questions about it from memory
 * afterwards. The constructor keeps the whole file, a view of its binary chunk and the parsed JSON
 * tree; the queries walk that tree and return small structs that refer to each other by index. The
 * indexes lead from scene_roots to node, from its mesh to primitives, and from those to floats or
 * indices, which copy numbers out of the binary chunk. Framing faults are recorded as test
 * failures without stopping the test, so ok() has to be checked before the first query.
 */
#pragma once

// A reader of .glb files of its own, for checking what `stravik-gltf` wrote: the GLB framing read
// by hand, the JSON by simdjson, accessors decoded from the binary chunk. It shares nothing with
// the writer (neither tinygltf nor the scene library), so that the file is the interface.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/helpers.hpp"

namespace marrowvale::gltf::test {

// glTF's numbers for the component types and targets the files use.
inline constexpr int kUnsignedShort = 5123;
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kFloat = 5126;

struct Accessor {
  int component_type = 0;
  std::string type;  // "SCALAR", "VEC3", …
  std::size_t count = 0;
  // True when `min` is an array and `max` is present; the bounds themselves are not kept.
  bool has_bounds = false;
};

struct Node {
  int index = -1;
  std::string name;
  std::string kind;  // extras.kind
  int mesh = -1;
  std::vector<int> children;
  std::array<double, 3> translation{0, 0, 0};
  std::array<double, 4> rotation{0, 0, 0, 1};
  std::array<double, 3> scale{1, 1, 1};
  // EXT_mesh_gpu_instancing's accessors, -1 where absent.
  int instance_translation = -1, instance_rotation = -1, instance_scale = -1;
};

struct Primitive {
  int position = -1, normal = -1, colour = -1, indices = -1, material = -1;
};

struct Material {
  std::string name;
  bool double_sided = false;
  std::array<double, 4> base_colour{1, 1, 1, 1};
};

class Glb {
 public:
  // bin_ points into bytes_ and json_ into *parser_, so a copy would refer to the source's
  // storage. Declaring these also leaves the class without a move, so a Glb stays where it was
  // built.
  Glb(const Glb&) = delete;
  Glb& operator=(const Glb&) = delete;
  // Reads `path`; a test that gets a file that is not a well-framed GLB fails here.
  explicit Glb(const std::filesystem::path& path) : bytes_(marrowvale::test::read_file(path)) {
    // Copies a little-endian field in host order, so it counts on a little-endian host. An offset
    // past the end gives 0, though the calls below all come after a size check.
    const auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      if (at + 4 <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, 4);
      return v;
    };
    if (bytes_.size() < 20 || u32(0) != 0x46546C67 || u32(4) != 2 || u32(8) != bytes_.size()) {
      ADD_FAILURE() << path << " is not a GLB file of version 2 with its length in the header";
      return;
    }
    const std::uint32_t json_length = u32(12);
    // Widening before the sum matters: a length of 0xFFFFFFF0 plus 20 would wrap to 4 in 32 bits
    // and pass the size test.
    if (u32(16) != 0x4E4F534A || 20 + std::size_t{json_length} > bytes_.size() || json_length % 4 != 0) {
      ADD_FAILURE() << path << ": the first chunk is not JSON, or is not padded to 4 bytes";
      return;
    }
    const std::size_t bin_at = 20 + std::size_t{json_length};
    // The binary chunk is optional: a file that ends with its JSON leaves bin_ empty, and a copy
    // of one byte or more then fails in copy_out.
    if (bin_at + 8 <= bytes_.size()) {
      if (u32(bin_at + 4) != 0x004E4942) ADD_FAILURE() << path << ": the second chunk is not BIN";
      bin_ = std::string_view(bytes_).substr(bin_at + 8, u32(bin_at));
    }
    parser_ = std::make_unique<simdjson::dom::parser>();
    const simdjson::padded_string text(std::string_view(bytes_).substr(20, json_length));
    // Malformed JSON throws here, before ok_ is set. The parser keeps the tree and its strings, so
    // `text` may go once this is done.
    json_ = parser_->parse(text);
    ok_ = true;
  }

  bool ok() const { return ok_; }
  simdjson::dom::element json() const { return json_; }

  std::optional<std::string> asset_extra(std::string_view key) const {
    std::string_view v;
    if (json_["asset"]["extras"][key].get(v) != simdjson::SUCCESS) return std::nullopt;
    return std::string(v);
  }
  std::string generator() const { return std::string(std::string_view(json_["asset"]["generator"])); }
  std::vector<std::string> string_list(std::string_view key) const {
    std::vector<std::string> out;
    simdjson::dom::array a;
    if (json_[key].get(a) != simdjson::SUCCESS) return out;
    for (auto e : a) out.emplace_back(std::string_view(e));
    return out;
  }

  // Reads the first scene, whatever the file's default scene is; a file without one throws.
  std::vector<int> scene_roots() const {
    std::vector<int> roots;
    for (auto n : json_["scenes"].at(0)["nodes"]) roots.push_back(static_cast<int>(std::int64_t(n)));
    return roots;
  }

  // Optional members are read with get(), which leaves the default in place on failure. An index
  // outside the list therefore gives a Node holding that index and defaults rather than an error.
  Node node(int index) const {
    const auto e = json_["nodes"].at(static_cast<std::size_t>(index));
    Node n;
    n.index = index;
    std::string_view s;
    if (e["name"].get(s) == simdjson::SUCCESS) n.name = s;
    if (e["extras"]["kind"].get(s) == simdjson::SUCCESS) n.kind = s;
    std::int64_t i = 0;
    if (e["mesh"].get(i) == simdjson::SUCCESS) n.mesh = static_cast<int>(i);
    simdjson::dom::array a;
    if (e["children"].get(a) == simdjson::SUCCESS) {
      for (auto c : a) n.children.push_back(static_cast<int>(std::int64_t(c)));
    }
    read_numbers(e["translation"], n.translation);
    read_numbers(e["rotation"], n.rotation);
    read_numbers(e["scale"], n.scale);
    const auto ext = e["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
    if (ext["TRANSLATION"].get(i) == simdjson::SUCCESS) n.instance_translation = static_cast<int>(i);
    if (ext["ROTATION"].get(i) == simdjson::SUCCESS) n.instance_rotation = static_cast<int>(i);
    if (ext["SCALE"].get(i) == simdjson::SUCCESS) n.instance_scale = static_cast<int>(i);
    return n;
  }

  std::string mesh_name(int mesh) const {
    return std::string(std::string_view(json_["meshes"].at(static_cast<std::size_t>(mesh))["name"]));
  }
  std::vector<Primitive> primitives(int mesh) const {
    std::vector<Primitive> out;
    for (auto p : json_["meshes"].at(static_cast<std::size_t>(mesh))["primitives"]) {
      Primitive prim;
      std::int64_t i = 0;
      if (p["attributes"]["POSITION"].get(i) == simdjson::SUCCESS) prim.position = static_cast<int>(i);
      if (p["attributes"]["NORMAL"].get(i) == simdjson::SUCCESS) prim.normal = static_cast<int>(i);
      if (p["attributes"]["COLOR_0"].get(i) == simdjson::SUCCESS) prim.colour = static_cast<int>(i);
      if (p["indices"].get(i) == simdjson::SUCCESS) prim.indices = static_cast<int>(i);
      if (p["material"].get(i) == simdjson::SUCCESS) prim.material = static_cast<int>(i);
      // glTF's default mode is 4, triangles, so a primitive that omits it passes; another mode is
      // recorded as a failure and the primitive still returned.
      const std::int64_t mode = value_or(p["mode"], std::int64_t{4});
      EXPECT_EQ(mode, 4) << "mesh " << mesh << " draws something other than triangles";
      out.push_back(prim);
    }
    return out;
  }
  Material material(int index) const {
    const auto e = json_["materials"].at(static_cast<std::size_t>(index));
    Material m;
    std::string_view s;
    if (e["name"].get(s) == simdjson::SUCCESS) m.name = s;
    bool b = false;
    if (e["doubleSided"].get(b) == simdjson::SUCCESS) m.double_sided = b;
    read_numbers(e["pbrMetallicRoughness"]["baseColorFactor"], m.base_colour);
    return m;
  }

  // The type, component type and count are required and are converted directly, so a missing one
  // throws instead of leaving a default.
  Accessor accessor(int index) const {
    const auto e = json_["accessors"].at(static_cast<std::size_t>(index));
    Accessor a;
    a.component_type = static_cast<int>(std::int64_t(e["componentType"]));
    a.type = std::string_view(e["type"]);
    a.count = static_cast<std::size_t>(std::uint64_t(e["count"]));
    simdjson::dom::array min;
    a.has_bounds = e["min"].get(min) == simdjson::SUCCESS && e["max"].error() == simdjson::SUCCESS;
    return a;
  }

  // A float accessor of `components` per element, flattened; fails on any other kind.
  std::vector<float> floats(int index, std::size_t components) const {
    const Accessor a = accessor(index);
    EXPECT_EQ(a.component_type, kFloat) << "accessor " << index;
    EXPECT_EQ(a.type, components == 1 ? "SCALAR" : "VEC" + std::to_string(components)) << "accessor " << index;
    // With count 24 and components 3 this is 72 floats, 288 bytes. It starts as zeros and stays so
    // if copy_out refuses the range.
    std::vector<float> out(a.count * components);
    copy_out(index, out.data(), out.size() * sizeof(float));
    return out;
  }

  // Triangle corners of an index accessor, whatever its unsigned type.
  std::vector<std::uint32_t> indices(int index) const {
    const Accessor a = accessor(index);
    EXPECT_EQ(a.type, "SCALAR");
    std::vector<std::uint32_t> out(a.count);
    if (a.component_type == kUnsignedInt) {
      copy_out(index, out.data(), out.size() * 4);
    } else {
      EXPECT_EQ(a.component_type, kUnsignedShort) << "accessor " << index;
      // Two-byte indices need a buffer of their own and are then widened one by one; copied
      // straight into `out`, 1 and 2 would land in one element as 0x00020001.
      std::vector<std::uint16_t> narrow(a.count);
      copy_out(index, narrow.data(), narrow.size() * 2);
      std::copy(narrow.begin(), narrow.end(), out.begin());
    }
    return out;
  }

 private:
  // A member's value, or `fallback` where the member is absent (glTF's defaults).
  template <class T>
  static T value_or(simdjson::simdjson_result<simdjson::dom::element> e, T fallback) {
    T v{};
    return e.get(v) == simdjson::SUCCESS ? v : fallback;
  }

  // Overwrites `out` from the front: a missing array leaves it as it was, a shorter one leaves the
  // tail, and numbers beyond N are ignored.
  template <std::size_t N>
  static void read_numbers(simdjson::simdjson_result<simdjson::dom::element> e, std::array<double, N>& out) {
    simdjson::dom::array a;
    if (e.get(a) != simdjson::SUCCESS) return;
    std::size_t k = 0;
    for (auto v : a) {
      if (k < N) out[k++] = double(v);
    }
  }

  void copy_out(int index, void* out, std::size_t size) const {
    const auto acc = json_["accessors"].at(static_cast<std::size_t>(index));
    const auto view = json_["bufferViews"].at(static_cast<std::size_t>(std::int64_t(acc["bufferView"])));
    const std::uint64_t view_offset = value_or(view["byteOffset"], std::uint64_t{0});
    const std::uint64_t acc_offset = value_or(acc["byteOffset"], std::uint64_t{0});
    const std::uint64_t stride = value_or(view["byteStride"], std::uint64_t{0});
    EXPECT_EQ(stride, 0u) << "accessor " << index << " is interleaved; this reader reads packed views";
    const std::uint64_t at = view_offset + acc_offset;
    const std::uint64_t length = std::uint64_t(view["byteLength"]);
    // Both limits count: with a view at 288, an accessor offset of 12 and 24 bytes wanted, the
    // copy takes bytes 300 to 323, so the chunk needs 324 bytes and the view 36. On failure `out`
    // is left untouched.
    if (at + size > bin_.size() || acc_offset + size > length) {
      ADD_FAILURE() << "accessor " << index << " runs past its buffer view or the binary chunk";
      return;
    }
    std::memcpy(out, bin_.data() + at, size);
  }

  std::string bytes_;
  std::string_view bin_;
  std::unique_ptr<simdjson::dom::parser> parser_;
  simdjson::dom::element json_;
  bool ok_ = false;
};

}  // namespace marrowvale::gltf::test
