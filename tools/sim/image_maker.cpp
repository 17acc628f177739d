#include "sim/image_maker.h"

#include <fstream>
#include <stdexcept>

namespace tav::sim {

namespace {

std::string Field(const std::string& text, std::size_t size, char pad) {
  std::string f = text.substr(0, size);
  f.resize(size, pad);
  return f;
}

}  // namespace

std::uint32_t ByteSum(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (char c : bytes) sum += static_cast<std::uint8_t>(c);
  return sum;
}

std::string MakeImage(const ImageSpec& spec) {
  std::string image = Field(spec.version, 4, '\0');
  image += spec.free_byte;
  image += Field(spec.id, 11, spec.id_pad);
  image += Field(spec.address, 8, '0');

  const std::size_t data_size = spec.payload_size >= 4 ? spec.payload_size - 4 : spec.payload_size;
  std::string data;
  if (spec.stamp && data_size >= 9) data = "FWVER" + Field(spec.version, 4, '\0');
  // Every byte value turns up (NUL, CR, XON, XOFF among them), in an order
  // that changes from one 256-byte run to the next.
  for (std::size_t i = data.size(); i < data_size; ++i)
    data += static_cast<char>((i * 7 + spec.seed + (i >> 8) * 13) & 0xFF);
  image += data;
  if (spec.payload_size >= 4) {
    std::uint32_t sum = ByteSum(data);
    if (!spec.good_sum) sum += 1;
    for (int shift = 24; shift >= 0; shift -= 8) image += static_cast<char>((sum >> shift) & 0xFF);
  }
  return image;
}

void WriteImage(const std::string& path, const ImageSpec& spec) {
  const std::string image = MakeImage(spec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string PayloadOf(const std::string& image) { return image.size() > 24 ? image.substr(24) : std::string(); }

}  // namespace tav::sim
