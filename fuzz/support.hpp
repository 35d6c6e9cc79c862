#pragma once

// Shared by the fuzz targets. A broken property aborts with its message, so libFuzzer keeps the
// input as a crash and the message says which property it broke.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "marrowvale/dat/binread.hpp"

namespace marrowvale::fuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
  }
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

// A record that reads must encode to bytes that read back and encode to the very same bytes.
// Bytes rather than values are compared, so NaN fields compare equal to themselves. `read`
// returns an expected record; `encode` turns a record into its payload.
template <class Read, class Encode>
void check_round_trip(std::span<const std::uint8_t> input, Read read, Encode encode) {
  auto first = read(input);
  if (!first) return;
  const std::vector<std::uint8_t> encoded = encode(*first);
  auto second = read(std::span<const std::uint8_t>(encoded));
  check(second.has_value(), "an encoded record does not read back");
  check(encode(*second) == encoded, "a record read back from its encoding encodes differently");
}

// Reads with `unpack(Cursor&)`; a successful read never leaves the cursor beyond the data.
template <class T>
auto cursor_reader() {
  return [](std::span<const std::uint8_t> in) {
    Cursor c(in);
    auto r = T::unpack(c);
    if (r) check(c.pos() <= in.size(), "a successful read ended beyond the data");
    if (!r) (void)r.error().to_string();
    return r;
  };
}

}  // namespace marrowvale::fuzz
