#pragma once

// BSP trees over a graphics object's polygons. Nothing walks them; they are read so that the
// graphics object is consumed correctly, and kept as plain values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/geometry.hpp"

namespace marrowvale {

// Decides what every node of one tree carries; passed down unchanged.
enum class BspTreeKind : std::uint32_t { Drawing = 0, Physics = 1, PlanesOnly = 2 };

// Node tags: four characters, the first in the most significant byte of the u32.
inline constexpr std::uint32_t bsp_tag(char c0, char c1, char c2, char c3) {
  return (std::uint32_t(std::uint8_t(c0)) << 24) | (std::uint32_t(std::uint8_t(c1)) << 16) |
         (std::uint32_t(std::uint8_t(c2)) << 8) | std::uint32_t(std::uint8_t(c3));
}
inline constexpr std::uint32_t kBspLeafTag = bsp_tag('L', 'E', 'A', 'F');
inline constexpr std::uint32_t kBspPortalTag = bsp_tag('P', 'O', 'R', 'T');

// Real trees are a few dozen levels deep; the format itself bounds nesting only by the payload
// length (20 bytes per level). Reading, dropping and encoding a tree take no stack per level, but
// copying and comparing one recurse, so the reader refuses trees nested deeper than this.
inline constexpr std::size_t kMaxBspDepth = 1024;

// Owns one child node (or none). Copies deeply and compares by value, so a tree is a plain value.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  const T* get() const { return p_.get(); }
  std::unique_ptr<T> take() { return std::move(p_); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

struct BspNode;

struct PortalPoly {
  std::uint16_t portal_index = 0;
  std::uint16_t poly_id = 0;
  friend bool operator==(const PortalPoly&, const PortalPoly&) = default;
};

struct BspLeaf {
  std::uint32_t leaf_id = 0;
  std::uint32_t leaf_flag = 0;      // physics trees only; 0 otherwise
  std::optional<Sphere> sphere;     // physics trees only
  std::vector<std::uint16_t> poly_ids;  // physics trees only
  friend bool operator==(const BspLeaf&, const BspLeaf&) = default;
};

struct InternalNode {
  // The tag's characters in reading order, e.g. B P n N; always set by the reader. Left empty in
  // a node built by hand, the encoder writes the tag that names the children present.
  std::optional<std::array<char, 4>> node_type;
  Plane plane;
  Box<BspNode> pos_child;
  Box<BspNode> neg_child;
  std::optional<Sphere> sphere;         // absent in planes-only trees
  std::vector<std::uint16_t> poly_ids;  // drawing trees only
  friend bool operator==(const InternalNode&, const InternalNode&) = default;
};

struct BspPortal {
  Plane plane;
  Box<BspNode> pos_child;  // always present once read
  Box<BspNode> neg_child;
  std::optional<Sphere> sphere;  // drawing trees only
  std::vector<std::uint16_t> poly_ids;
  std::vector<PortalPoly> portals;
  friend bool operator==(const BspPortal&, const BspPortal&) = default;

  // The cursor stands just after the PORT tag.
  static BinResult<BspPortal> read(Cursor& c, BspTreeKind kind);
};

struct BspNode {
  using Value = std::variant<BspLeaf, InternalNode, BspPortal>;
  Value value;

  BspNode() = default;
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  BspNode(T&& node) : value(std::forward<T>(node)) {}  // NOLINT: every variant is a node
  BspNode(const BspNode& other);
  BspNode(BspNode&&) noexcept = default;
  BspNode& operator=(const BspNode& other);
  BspNode& operator=(BspNode&&) noexcept = default;
  // Drops the subtree with a work list rather than one nested call per level.
  ~BspNode();

  friend bool operator==(const BspNode& a, const BspNode& b);

  // One complete node with all its descendants. Fails with a custom error when the tree nests
  // deeper than kMaxBspDepth.
  static BinResult<BspNode> read(Cursor& c, BspTreeKind kind);
};

template <>
struct Wire<PortalPoly> {
  static constexpr std::uint64_t min_size = 4;
  static BinResult<PortalPoly> read(Cursor& c) {
    PortalPoly p;
    Fields f(c, "PortalPoly");
    f("portal_index", p.portal_index) && f("poly_id", p.poly_id);
    return f.finish(std::move(p));
  }
};

}  // namespace marrowvale
