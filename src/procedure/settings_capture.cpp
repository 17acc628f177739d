// Settings capture: the first half of phase 4 turns the TA's settings
// listing into the lines to play back after the update.
#include <cstring>

#include "link/dialogue.h"
#include "procedure/update_run.h"

namespace tav {
namespace {

using namespace dialogue;

constexpr int kTrailerLen = static_cast<int>(kSettingsTrailer.size());

// The longest capture, less its final OK, plus the trailer must end inside Valbuf.
static_assert(kCaptureMaxlen - kFinalOkLength + kTrailerLen <= kValbufSize);

}  // namespace

void UpdateRun::Comm1Rx_phase4() {
  CaptureSettings();
  EnterUpdateMode();
}

void UpdateRun::CaptureSettings() {
  std::uint8_t* const listing = Link.Valbuf;
  Val_recvcnt = Link.Recv_cnt - kFinalOkLength;
  if (Val_recvcnt > 0) {
    // The capture keeps at most kCaptureMaxlen bytes, so this stays inside Valbuf.
    std::memcpy(listing + Val_recvcnt, kSettingsTrailer.data(), kTrailerLen);
    Val_recvcnt += kTrailerLen;
    // Keep the TA in the mode whose final "\r\nOK\r\n" the playback waits for:
    // echo off, result codes sent, verbose result codes.
    if (listing[kEchoDigit] == '1') listing[kEchoDigit] = '0';
    if (listing[kQuietDigit] == '1') listing[kQuietDigit] = '0';
    if (listing[kVerboseDigit] == '0') listing[kVerboseDigit] = '1';
  } else {
    Val_recvcnt = 0;
  }
  Link.UseBuf();
  Link.CommRbufClear();
}

}  // namespace tav
