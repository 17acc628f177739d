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

std::string MakeImage(const ImageSpec& image_spec) {
  std::string image = Field(image_spec.version, 4, '\0');
  image += image_spec.free_byte;
  image += Field(image_spec.id, 11, image_spec.id_pad);
  image += Field(image_spec.address, 8, '0');

  const std::size_t data_size = image_spec.payload_size >= 4 ? image_spec.payload_size - 4 : image_spec.payload_size;
  std::string data;
  if (image_spec.stamp && data_size >= 9) data = "FWVER" + Field(image_spec.version, 4, '\0');
  // Every byte value turns up (NUL, CR, XON, XOFF among them), in an order
  // that changes from one 256-byte run to the next.
  for (std::size_t i = data.size(); i < data_size; ++i)
    data += static_cast<char>((i * 7 + image_spec.seed + (i >> 8) * 13) & 0xFF);
  image += data;
  if (image_spec.payload_size >= 4) {
    std::uint32_t sum = ByteSum(data);
    if (!image_spec.good_sum) sum += 1;
    for (int shift = 24; shift >= 0; shift -= 8) image += static_cast<char>((sum >> shift) & 0xFF);
  }
  return image;
}

void WriteImage(const std::string& path, const ImageSpec& image_spec) {
  const std::string image = MakeImage(image_spec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string PayloadOf(const std::string& image) { return image.size() > 24 ? image.substr(24) : std::string(); }

}  // namespace tav::sim
