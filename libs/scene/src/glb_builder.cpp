/*
 * Collects vertex, index and instance data in one byte buffer, with the glTF records that describe
 * it, and turns both into GLB bytes. The typed methods pass their data to add, which copies it and
 * returns an accessor index for the caller to put into meshes or extensions. Meshes, nodes and
 * materials are put straight into model() by the caller. finish comes last, because it moves the
 * buffer away.
 */
#include "glb_builder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <streambuf>

namespace marrowvale::scene {

namespace {

// Appends what is written to a string reserved for the whole file, so that a file of hundreds of
// megabytes is not copied again each time a growing stream buffer doubles.
class StringSink final : public std::streambuf {
 public:
  explicit StringSink(std::string& out) : out_(out) {}

 protected:
  // Takes whole blocks in one append. Single characters arrive through overflow instead, since
  // this stream buffer never sets up a put area.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string& out_;
};

}  // namespace

// Pads the buffer, records the offset, then copies the bytes; the offset must be taken between
// those two steps. A buffer of 6 bytes grows to 8, and the new view starts at 8. The caller's
// memory is not needed after the return.
int GlbBuilder::add(const void* bytes, std::size_t size, int component_type, int type, std::size_t count, int target,
                    std::vector<double> min, std::vector<double> max) {
  // Each view starts on a 4-byte boundary, which every component type's alignment divides.
  buffer_.resize((buffer_.size() + 3) & ~std::size_t{3}, 0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = buffer_.size();
  view.byteLength = size;
  view.target = target;
  buffer_.insert(buffer_.end(), static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + size);
  model_.bufferViews.push_back(std::move(view));

  tinygltf::Accessor accessor;
  accessor.bufferView = static_cast<int>(model_.bufferViews.size() - 1);
  accessor.componentType = component_type;
  accessor.type = type;
  accessor.count = count;
  accessor.minValues = std::move(min);
  accessor.maxValues = std::move(max);
  model_.accessors.push_back(std::move(accessor));
  return static_cast<int>(model_.accessors.size() - 1);
}

// The bounds start at plus and minus infinity so that the first value replaces both. For empty
// input they stay unset, as infinities cannot be written in JSON.
int GlbBuilder::vec3(std::span<const std::array<float, 3>> values, bool bounds) {
  std::vector<double> min, max;
  if (bounds && !values.empty()) {
    min.assign(3, std::numeric_limits<double>::infinity());
    max.assign(3, -std::numeric_limits<double>::infinity());
    for (const auto& v : values) {
      for (std::size_t c = 0; c < 3; ++c) {
        min[c] = std::min(min[c], static_cast<double>(v[c]));
        max[c] = std::max(max[c], static_cast<double>(v[c]));
      }
    }
  }
  return add(values.data(), values.size_bytes(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, values.size(),
             TINYGLTF_TARGET_ARRAY_BUFFER, std::move(min), std::move(max));
}

int GlbBuilder::instance_vec3(std::span<const std::array<float, 3>> values) {
  return add(values.data(), values.size_bytes(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, values.size(), 0);
}

int GlbBuilder::instance_vec4(std::span<const std::array<float, 4>> values) {
  return add(values.data(), values.size_bytes(), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, values.size(), 0);
}

int GlbBuilder::indices(std::span<const std::array<std::uint32_t, 3>> triangles, std::size_t vertex_count) {
  const std::size_t count = triangles.size() * 3;
  // With 65535 vertices the highest index is 65534, so the 16-bit form never holds 65535, a value
  // glTF reserves for primitive restart. From 65536 vertices on, the 32-bit triangles are copied
  // as they are.
  if (vertex_count <= std::numeric_limits<std::uint16_t>::max()) {
    std::vector<std::uint16_t> narrow;
    narrow.reserve(count);
    for (const auto& t : triangles) {
      for (const std::uint32_t i : t) narrow.push_back(static_cast<std::uint16_t>(i));
    }
    return add(narrow.data(), narrow.size() * sizeof(std::uint16_t), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
               TINYGLTF_TYPE_SCALAR, count, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  }
  return add(triangles.data(), triangles.size_bytes(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
             count, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
}

Result<std::string> GlbBuilder::finish() {
  buffer_.resize((buffer_.size() + 3) & ~std::size_t{3}, 0);
  // The JSON is a few hundred bytes per object at most; a guess short of it costs one more copy.
  const std::size_t guess = buffer_.size() + 4096 +
                            256 * (model_.accessors.size() + model_.nodes.size() + model_.meshes.size() +
                                   model_.materials.size());
  // This has to become buffer 0, the index add wrote into the views. It has no URI, so tinygltf
  // puts it into the binary chunk of the GLB.
  if (!buffer_.empty()) {
    tinygltf::Buffer buffer;
    buffer.data = std::move(buffer_);
    model_.buffers.push_back(std::move(buffer));
  }
  // tinygltf reports through exceptions of its JSON library and the streams'; none may leave here.
  try {
    std::string glb;
    glb.reserve(guess);
    StringSink sink(glb);
    std::ostream out(&sink);
    tinygltf::TinyGLTF writer;
    // An ostream turns an exception from its sink into a bad state instead of passing it on, so
    // the stream is tested as well as the writer's own result.
    if (!writer.WriteGltfSceneToStream(&model_, out, /*prettyPrint=*/false, /*writeBinary=*/true) || !out) {
      return std::unexpected(Error(ErrorKind::Io, "the glTF writer failed"));
    }
    // Frees the document, including the moved-in binary data, once the bytes exist. Accessor and
    // node indices handed out earlier mean nothing from here on.
    model_ = tinygltf::Model();
    return glb;
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error(ErrorKind::Io, "out of memory while writing the glTF file"));
  } catch (const std::exception& e) {
    return std::unexpected(Error(ErrorKind::Io, std::string("the glTF writer failed: ") + e.what()));
  }
}

}  // namespace marrowvale::scene
