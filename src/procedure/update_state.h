// The update state: the fields through which every step of an update run
// talks to the next. The update run owns the one instance (it derives from
// this struct); the receive buffers belong to its link. Everything starts as
// zero.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_header.h"
#include "os/bytes.h"
#include "os/file.h"
#include "procedure/phase.h"

namespace tav {

inline constexpr int kSbufSize = 1025;

struct UpdateState {
  Bool32 ConfRestor_flag = kFalse;  // the restore has had no failed line
  std::int32_t Setuploop_cnt = 0;   // ticks since the last reconnect attempt
  std::int32_t Setupwait_cnt = 0;   // reconnect attempts made
  std::int32_t Erase_cnt = 0;       // erase progress count
  BinaryFile Bpg_file;              // the image while it is open
  std::string Bpg_filename;         // path of the image (UTF-8)
  Bytes Bpg_ver;                    // image version, at most 4 bytes
  Bytes Bpg_id;                     // image product ID, at most 11 bytes
  std::uint8_t Bpg_sadr[4] = {};    // start address, most significant first
  std::uint8_t Bpg_filesize[4] = {};  // announced size (file size - 28), most significant first
  // The image as the header read found it (its size and header bytes):
  // the transfer sends nothing unless the file still has both.
  ImageHeader Bpg_checked;
  // Sizes are 64 bits wide: an image may be larger than 2 GiB, and one
  // that does not fit the 32-bit size the TA is told is refused at Start.
  std::int64_t Bpg_size = 0;        // payload size (file size - 24)
  std::string Msg_timeout;          // failure text when nothing was received (UTF-8)
  std::string Msg_timeout2;         // failure text when something was received (UTF-8)
  Phase Comm_phase = Phase::Idle;
  Bytes Ta_ver;                     // TA version before the update, at most 4 bytes
  Bytes Ta_id;                      // TA product ID, at most 15 bytes
  Bytes Ta_product;                 // product code the identification found ("620" or "597")
  std::int64_t Send_cnt = 0;        // payload bytes still to send

  std::uint8_t Sbuf[kSbufSize] = {};  // the block being sent
  std::uint8_t Sbuf_guard[kGuardSize];

  std::int32_t Val_recvcnt = 0;    // length of the playback text in the link's Valbuf
  std::int32_t Val_sendcnt = 0;    // playback position
  Bool32 Task_flag = kFalse;       // a phase step is running
  std::int32_t Send_retrycnt = 0;  // resends of the current restore line
  Bytes Send_cmd;                  // the restore line last sent
  Bool32 DoubleFW_flag = kFalse;   // the TA has two firmware areas

  UpdateState();
  bool GuardsIntact() const;
};

// The header read for an update run: reads the image at Bpg_filename and
// fills Send_cnt, Bpg_size, Bpg_ver, Bpg_id, Bpg_sadr, Bpg_filesize and
// Bpg_checked, the image left open in Bpg_file. An image that cannot be
// sent throws EInOutError with the file closed, Send_cnt and Bpg_size
// already set and the other fields unchanged.
void ReadImageHeader(UpdateState& state);

// Whether the image is still the one the header read checked.
bool ImageAsChecked(UpdateState& state);

}  // namespace tav
