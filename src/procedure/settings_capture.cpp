// Settings capture: the first half of phase 4 turns the TA's settings
// listing into the lines to play back after the update.
#include <algorithm>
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
  const Bytes listing(reinterpret_cast<const char*>(Link.Valbuf), static_cast<std::size_t>(std::max(Link.Recv_cnt, 0)));
  CaptureSettings();
  View.SettingsCaptured(Ta(), listing);
  EnterUpdateMode();
}

void UpdateRun::CaptureSettings() {
  Val_recvcnt = MakePlayback(Link.Valbuf, Link.Recv_cnt);
  Link.UseBuf();
  Link.CommRbufClear();
}

int UpdateRun::MakePlayback(std::uint8_t* listing, int received) {
  int length = received - kFinalOkLength;
  if (length <= 0) return 0;
  // The capture keeps at most kCaptureMaxlen bytes, so this stays inside Valbuf.
  std::memcpy(listing + length, kSettingsTrailer.data(), kTrailerLen);
  length += kTrailerLen;
  // Keep the TA in the mode whose final "\r\nOK\r\n" the playback waits for:
  // echo off, result codes sent, verbose result codes.
  if (listing[kEchoDigit] == '1') listing[kEchoDigit] = '0';
  if (listing[kQuietDigit] == '1') listing[kQuietDigit] = '0';
  if (listing[kVerboseDigit] == '0') listing[kVerboseDigit] = '1';
  return length;
}

}  // namespace tav
