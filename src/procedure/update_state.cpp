#include "procedure/update_state.h"

#include <algorithm>
#include <iterator>

namespace tav {

UpdateState::UpdateState() { std::fill(std::begin(Sbuf_guard), std::end(Sbuf_guard), kGuardByte); }

bool UpdateState::GuardsIntact() const {
  return std::all_of(std::begin(Sbuf_guard), std::end(Sbuf_guard), [](std::uint8_t b) { return b == kGuardByte; });
}

void ReadImageHeader(UpdateState& s) {
  ImageHeader image;
  try {
    image = ReadImageHeader(s.Bpg_filename, s.Bpg_file);
  } catch (const ImageHeaderError& e) {
    s.Send_cnt = s.Bpg_size = e.PayloadSize();
    throw;
  }
  s.Send_cnt = s.Bpg_size = image.payload_size;
  s.Bpg_ver = image.version;
  s.Bpg_id = image.device_id;
  std::copy(std::begin(image.start_address), std::end(image.start_address), s.Bpg_sadr);
  std::copy(std::begin(image.announced_size), std::end(image.announced_size), s.Bpg_filesize);
  s.Bpg_checked = image;
}

bool ImageAsChecked(UpdateState& s) { return ImageAsChecked(s.Bpg_file, s.Bpg_filename, s.Bpg_checked); }

}  // namespace tav
