// Settings capture: the first half of phase 4 turns the TA's settings
// listing into the lines to play back after the update.
#include <cstring>

#include "shell/main_form.h"

namespace tav {
namespace {

// Written over the final OK: store the settings, then the TA's own closing command.
constexpr char kTrailer[] = "AT&W\rAT\\T99\r";
constexpr int kTrailerLen = sizeof kTrailer - 1;
constexpr int kFinalOkLen = 6;  // "\r\nOK\r\n"

// The longest capture, less its final OK, plus the trailer must end inside Valbuf.
static_assert(kCaptureMaxlen - kFinalOkLen + kTrailerLen <= kValbufSize);

}  // namespace

void TMain_Form::Comm1Rx_phase4() {
  CaptureSettings();
  EnterUpdateMode();
}

void TMain_Form::CaptureSettings() {
  Val_recvcnt = Recv_cnt - kFinalOkLen;
  if (Val_recvcnt > 0) {
    // The capture keeps at most kCaptureMaxlen bytes, so this stays inside Valbuf.
    std::memcpy(Valbuf + Val_recvcnt, kTrailer, kTrailerLen);
    Val_recvcnt += kTrailerLen;
    // Keep the TA in the mode whose final "\r\nOK\r\n" the playback waits for:
    // echo off, result codes sent, verbose result codes.
    if (Valbuf[3] == '1') Valbuf[3] = '0';
    if (Valbuf[7] == '1') Valbuf[7] = '0';
    if (Valbuf[9] == '0') Valbuf[9] = '1';
  } else {
    Val_recvcnt = 0;
  }
  UseBuf();
  CommRbufClear();
}

}  // namespace tav
