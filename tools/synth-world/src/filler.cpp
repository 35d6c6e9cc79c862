/*
 * Fills the portal and local archives with generated records until each reaches a target size.
 * Both entry points work alike: build a record in a reused buffer, starting with its own id, then
 * hand it to the shared add helper. One generator per archive supplies contents, sizes and storage
 * options in turn, so adding, dropping or reordering a draw changes everything after it.
 */
#include "filler.hpp"

#include <array>
#include <string_view>

#include "ids.hpp"

namespace marrowvale::synth {

namespace {

enum Stream : std::uint64_t { kPortalFillerStream = 0x4649'4C4C, kLocalStream = 0x4C4F'4341 };

constexpr std::uint64_t kProgressEvery = 64ull << 20;

// Draws the storage options after the caller has drawn the contents, from the same generator.
// About one record in three asks for compression.
DatResult<void> add(ArchiveWriter& w, Rng& r, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  AddOptions o;
  o.compress = r.below(3) == 0;
  o.timestamp = 0x3A000000 + r.below(0x01000000);
  if (auto added = w.add(id, bytes, o); !added) return std::unexpected(std::move(added).error());
  return {};
}

// Syllables for text that reads like a made-up language and compresses like real text.
constexpr std::array<std::string_view, 32> kSyllables = {
    "ma", "ro", "vel", "an", "dor", "is", "ka", "lun", "te", "shi", "or", "ba", "qu", "en", "th", "al",
    "mir", "os", "ne", "ga", "ul", "ri", "sa", "ton", "e", "ha", "yl", "der", "o", "cam", "wy", "st"};

void append_text(Rng& r, std::vector<std::uint8_t>& out, std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) {
    // One draw serves a whole word: two bits pick 1 to 4 syllables, then five bits pick each, 22
    // of the 64 at most.
    std::uint64_t bits = r.next();
    const int syllables = 1 + static_cast<int>(bits & 3);
    bits >>= 2;
    for (int s = 0; s < syllables; ++s, bits >>= 5) {
      const auto syl = kSyllables[bits & 31];
      out.insert(out.end(), syl.begin(), syl.end());
    }
    out.push_back(w + 1 == words ? '.' : ' ');
  }
}

}  // namespace

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_noise(Rng& r, std::vector<std::uint8_t>& out, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  std::uint8_t* p = out.data() + at;
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint64_t v = r.next();
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // The tail takes one more draw even when nothing is left: 20 bytes cost three draws, and so do
  // 16.
  const std::uint64_t v = r.next();
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Picks an octave, then a point within it. With 512 and 10, a pick of 3 gives base 4096 and a size
// from 4096 to 8191; the largest possible is 524287.
std::uint32_t log_size(Rng& r, std::uint32_t smallest, int octaves) {
  const std::uint32_t base = smallest << r.below(static_cast<std::uint32_t>(octaves));
  return base + r.below(base);
}

DatResult<void> add_portal_filler(ArchiveWriter& portal, std::uint64_t seed, std::uint64_t target,
                                  const Progress& progress) {
  Rng r(seed, kPortalFillerStream);
  std::array<std::uint32_t, kPortalFillerClasses.size()> next{};
  std::vector<std::uint8_t> bytes;
  std::uint64_t reported = 0;
  // Size is tested before each record, so the last one may carry the archive past the target.
  while (portal.bytes_written() < target) {
    const std::uint32_t k = r.below(static_cast<std::uint32_t>(next.size()));
    const std::uint32_t id = kPortalFillerClasses[k] + next[k]++;
    bytes.clear();
    append_u32(bytes, id);
    append_u32(bytes, 1u << r.between(4, 9));  // width
    append_u32(bytes, 1u << r.between(4, 9));  // height
    append_u32(bytes, r.below(32));            // format
    append_noise(r, bytes, log_size(r, 512, 10));
    if (auto a = add(portal, r, id, bytes); !a) return a;
    // Counts from the size at the last report, so a large record delays a report but never causes
    // two.
    if (portal.bytes_written() >= reported + kProgressEvery) {
      reported = portal.bytes_written();
      progress(reported);
    }
  }
  return {};
}

DatResult<void> add_local_strings(ArchiveWriter& local, std::uint64_t seed, std::uint64_t target) {
  Rng r(seed, kLocalStream);
  std::vector<std::uint8_t> bytes;
  // A few hundred small lookup records first, then string tables.
  for (std::uint32_t i = 0; i < 200; ++i) {
    bytes.clear();
    append_u32(bytes, kStringIdBase + i);
    for (int k = r.between(4, 64); k > 0; --k) append_u32(bytes, r.u32());
    if (auto a = add(local, r, kStringIdBase + i, bytes); !a) return a;
  }
  // The lookup records above are written whatever the target; only the tables depend on it.
  for (std::uint32_t i = 0; local.bytes_written() < target; ++i) {
    bytes.clear();
    append_u32(bytes, kStringTableBase + i);
    const int strings = r.between(8, 160);
    append_u32(bytes, static_cast<std::uint32_t>(strings));
    for (int s = 0; s < strings; ++s) {
      append_u32(bytes, r.u32());  // string key
      const std::size_t at = bytes.size();
      // Reserves the length prefix, filled in low byte first once the text is known. At most 40
      // words of 13 bytes make 520, well within 16 bits.
      bytes.resize(at + 2);
      append_text(r, bytes, static_cast<std::size_t>(r.between(1, 40)));
      const auto len = static_cast<std::uint16_t>(bytes.size() - at - 2);
      bytes[at] = static_cast<std::uint8_t>(len);
      bytes[at + 1] = static_cast<std::uint8_t>(len >> 8);
    }
    if (auto a = add(local, r, kStringTableBase + i, bytes); !a) return a;
  }
  return {};
}

}  // namespace marrowvale::synth
