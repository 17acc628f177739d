// Test images for the utility and the simulated TA: a 24-byte header
// (version, one free byte, product ID, eight hex digits of the load
// address) and a payload whose last four bytes are the 32-bit sum of the
// others, most significant byte first, which is what the TA's loader checks.
// The payload starts with "FWVER" and the version, so the simulated TA knows
// which version it runs after loading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tav::sim {

struct ImageSpec {
  std::string version = "1.01";   // header bytes 0..3 as given (padded with NUL if shorter)
  std::string id = "RM620";       // header bytes 5..15, padded
  char id_pad = '\0';             // what fills the ID field up ('\0' or ' ')
  char free_byte = ' ';           // header byte 4
  std::string address = "0001A000";  // header bytes 16..23, as given (8 characters)
  std::size_t payload_size = 1000;   // bytes after the header
  bool stamp = true;                 // "FWVER" + version at the payload's start
  bool good_sum = true;              // false: the last 4 bytes do not add up
  std::uint32_t seed = 1;            // the filler's pattern (every byte value occurs)
};

// The whole file.
std::string MakeImage(const ImageSpec& image_spec);
// Writes MakeImage(image_spec) to `path`; throws std::runtime_error on failure.
void WriteImage(const std::string& path, const ImageSpec& image_spec);
// The bytes from offset 24 on (what the TA is sent).
std::string PayloadOf(const std::string& image);
// The 32-bit sum of `bytes`.
std::uint32_t ByteSum(const std::string& bytes);

}  // namespace tav::sim
