#pragma once

// The glTF document and its one binary buffer, built up piece by piece and written as GLB by
// tinygltf. Every accessor gets a buffer view of its own, 4-byte aligned and tightly packed.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "marrowvale/common/error.hpp"

namespace marrowvale::scene {

class GlbBuilder {
 public:
  // Vertex attributes (ARRAY_BUFFER); `bounds` adds min and max, which POSITION must have.
  int vec3(std::span<const std::array<float, 3>> values, bool bounds);
  // Per-instance values, read by an extension rather than a primitive: no buffer view target.
  int instance_vec3(std::span<const std::array<float, 3>> values);
  int instance_vec4(std::span<const std::array<float, 4>> values);
  // Triangle corners as UNSIGNED_SHORT where every index fits, UNSIGNED_INT otherwise.
  int indices(std::span<const std::array<std::uint32_t, 3>> triangles, std::size_t vertex_count);

  tinygltf::Model& model() { return model_; }

  // The GLB bytes; the builder is spent afterwards.
  Result<std::string> finish();

 private:
  int add(const void* bytes, std::size_t size, int component_type, int type, std::size_t count, int target,
          std::vector<double> min = {}, std::vector<double> max = {});

  tinygltf::Model model_;
  std::vector<unsigned char> buffer_;
};

}  // namespace marrowvale::scene
