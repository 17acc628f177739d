// The update state: the fields through which every step of an update run
// talks to the next. The main window owns the one instance (it derives from
// this struct). Everything starts as zero; FormCreate sets the rest.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace tav {

// Booleans are 32 bits wide: -1 for true, 0 for false, any non-zero true.
using Bool32 = std::int32_t;
inline constexpr Bool32 kTrue = -1;
inline constexpr Bool32 kFalse = 0;
constexpr Bool32 ToBool32(bool b) { return b ? kTrue : kFalse; }

// Byte string: the TA's dialogue and the image header are 8-bit text,
// compared byte for byte.
using Bytes = std::string;

inline constexpr int kBufSize = 257;       // 256 data bytes and the terminating zero
inline constexpr int kValbufSize = 10001;  // 10000 data bytes and the terminating zero
inline constexpr int kSbufSize = 1025;
inline constexpr int kBufMaxlen = 256;
inline constexpr int kValbufMaxlen = 10000;
// The settings capture keeps at most 9995 bytes, so that the 12-byte trailer
// written over the final OK always stays inside Valbuf.
inline constexpr int kCaptureMaxlen = kValbufMaxlen - 5;
inline constexpr int kGuardSize = 16;
inline constexpr std::uint8_t kGuardByte = 0xA5;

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
  // The image as the header read found it: its size and its header bytes.
  // The transfer sends nothing unless the file still has both.
  std::int64_t Bpg_filelen = 0;
  std::uint8_t Bpg_header[24] = {};
  // Sizes are 64 bits wide: an image may be larger than 2 GiB, and one
  // that does not fit the 32-bit size the TA is told is refused at Start.
  std::int64_t Bpg_size = 0;        // payload size (file size - 24)
  std::string Msg_timeout;          // failure text when nothing was received (UTF-8)
  std::string Msg_timeout2;         // failure text when something was received (UTF-8)
  std::int32_t Comm_phase = 0;      // 0: no update run
  Bytes Ta_ver;                     // TA version before the update, at most 4 bytes
  Bytes Ta_id;                      // TA product ID, at most 15 bytes
  std::int32_t Recv_cnt = 0;        // bytes in the active receive buffer
  std::int64_t Send_cnt = 0;        // payload bytes still to send

  // The buffers, each followed by guard bytes that nothing may ever touch,
  // so that tests can prove every write stays inside its buffer.
  std::uint8_t Buf[kBufSize] = {};
  std::uint8_t Buf_guard[kGuardSize];
  std::uint8_t* Rbuf = nullptr;      // the active receive buffer: Buf or Valbuf
  std::int32_t Rbuf_maxlen = 0;      // 256 with Buf, 9995 (the capture limit) with Valbuf
  std::uint8_t Sbuf[kSbufSize] = {};
  std::uint8_t Sbuf_guard[kGuardSize];
  std::uint8_t Valbuf[kValbufSize] = {};
  std::uint8_t Valbuf_guard[kGuardSize];

  std::int32_t Val_recvcnt = 0;    // length of the playback text in Valbuf
  std::int32_t Val_sendcnt = 0;    // playback position
  Bool32 Task_flag = kFalse;       // a phase step is running
  std::int32_t Send_retrycnt = 0;  // resends of the current restore line
  Bytes Send_cmd;                  // the restore line last sent
  Bool32 DoubleFW_flag = kFalse;   // the TA has two firmware areas
  Bool32 Comm1_Open_flag = kFalse; // the port is open

  UpdateState();
  bool GuardsIntact() const;

  // Switch the active receive buffer (the pair always changes together).
  void UseBuf() { Rbuf = Buf; Rbuf_maxlen = kBufMaxlen; }
  void UseValbuf() { Rbuf = Valbuf; Rbuf_maxlen = kCaptureMaxlen; }
};

}  // namespace tav
