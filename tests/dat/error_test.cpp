/*
 * Checks what DatError reports to its users: message, debug text, variant index, optional cause,
 * and the conversions from IoError and BinError. The first two tests loop over tables of
 * ready-made errors, so a new variant is covered only once it has a row in both. The last test
 * goes the other way, letting a lower-level error convert and then looking inside the variant it
 * landed in.
 */
#include "marrowvale/dat/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace marrowvale {
namespace {

// One expected row. The index is the variant's position, so reordering the alternatives fails here
// even when the texts still match. debug_name is compared only as a prefix.
struct DisplayCase {
  DatError error;
  std::size_t index;
  const char* text;
  const char* debug_name;
};

TEST(DatError, DisplayTextsAndVariantOrder) {
  // IDs in messages are padded to eight upper-case hex digits, so 0xAB prints as 000000AB. The
  // debug form is decimal: 0x1F appears as file_id: 31.
  const DisplayCase cases[] = {
      {DatError(IoError::eof()), 0, "IO error: failed to fill whole buffer", "Io("},
      {DatError(BinError::eof(0).add_frame("DatHeader", "magic", 0)), 1,
       "Binary read error: failed to fill whole buffer at 0x0\nWhile parsing field 'magic' in DatHeader at 0x0",
       "BinRead("},
      {DatError::NotFound{0x13000000}, 2, "File ID 13000000 not found in provider", "NotFound("},
      {DatError::NotFound{0xAB}, 2, "File ID 000000AB not found in provider", "NotFound("},
      {DatError::DuplicateId{0xABCD}, 3, "Duplicate File ID 0000ABCD detected", "DuplicateId("},
      {DatError::DuplicateNamespacedId{"x", 0x1F}, 4, "Duplicate namespaced file x:0000001F detected",
       "DuplicateNamespacedId { namespace: \"x\", file_id: 31 }"},
      {DatError::InvalidMagic{"not a dat"}, 5, "Invalid magic for format: not a dat", "InvalidMagic("},
      {DatError::UnsupportedVersion{7}, 6, "Unsupported version: 7", "UnsupportedVersion(7)"},
      {DatError::InvalidNamespace{"ns"}, 7, "Invalid namespace: ns", "InvalidNamespace("},
      {DatError::Corruption{"loop"}, 8, "Corruption detected: loop", "Corruption("},
      {DatError::DecompressionFailed{0x0A0B0C0D}, 9, "Failed to recover compressed file 0A0B0C0D",
       "DecompressionFailed("},
      {DatError::PathError{"/no/such.dat", IoError::from_errno(ENOENT)}, 10,
       "Failed to open file at /no/such.dat: No such file or directory (os error 2)", "PathError { path: "},
      {DatError::Other{"something"}, 11, "Other error: something", "Other("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.index(), c.index);
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_TRUE(c.error.debug().starts_with(c.debug_name)) << c.error.debug();
  }
}

TEST(DatError, OnlyIoBinReadAndPathErrorExposeACause) {
  // Used both on its own and inside a PathError. Both rows expect the same cause text, so the path
  // belongs to the PathError message and not to its cause.
  const IoError os = IoError::from_errno(EACCES);
  const BinError bin = BinError::custom(12, "bad tag");
  const std::pair<DatError, std::optional<std::string>> cases[] = {
      {DatError(os), os.to_string()},
      {DatError(bin), bin.to_string()},
      {DatError::PathError{"a.dat", os}, os.to_string()},
      {DatError::NotFound{1}, std::nullopt},
      {DatError::DuplicateId{1}, std::nullopt},
      {DatError::DuplicateNamespacedId{"n", 1}, std::nullopt},
      {DatError::InvalidMagic{"m"}, std::nullopt},
      {DatError::UnsupportedVersion{1}, std::nullopt},
      {DatError::InvalidNamespace{"m"}, std::nullopt},
      {DatError::Corruption{"m"}, std::nullopt},
      {DatError::DecompressionFailed{1}, std::nullopt},
      {DatError::Other{"m"}, std::nullopt},
  };
  for (const auto& [error, cause] : cases) EXPECT_EQ(error.cause(), cause) << error.debug();
}

TEST(DatError, IoAndFieldReaderErrorsConvertToTheirVariants) {
  // Copy-initialisation compiles only while the conversion stays implicit. The null check must be
  // an ASSERT because the next line dereferences the pointer.
  const DatError from_io = IoError::from_errno(EIO);
  ASSERT_NE(from_io.get<DatError::Io>(), nullptr);
  EXPECT_EQ(from_io.get<DatError::Io>()->source.os_code, EIO);

  BinError bin = BinError::eof(8);
  bin.add_frame("Frame", "origin", 4);
  const DatError from_bin = bin;
  ASSERT_NE(from_bin.get<DatError::BinRead>(), nullptr);
  // frame_messages leaves out the offset 4 given to add_frame, whereas to_string appends offsets
  // as "at 0x0".
  EXPECT_EQ(from_bin.get<DatError::BinRead>()->error.frame_messages(),
            std::vector<std::string>{"While parsing field 'origin' in Frame"});
}

}  // namespace
}  // namespace marrowvale
