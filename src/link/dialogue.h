// The dialogue with the TA in one place: every command the utility sends,
// every reply it looks for, and every time limit and reply-length gate it
// keeps, in the order a run meets them. The steps use these names only.
#pragma once

#include <chrono>
#include <string_view>

namespace tav::dialogue {

using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

// ---- replies that end a wait
inline constexpr std::string_view kOk = "\r\nOK\r\n";
inline constexpr std::string_view kError = "\r\nERROR\r\n";
// The update prompt, or the loader naming itself, ends the prompt wait.
inline constexpr std::string_view kUpdatePrompt = "Version up? Y/N";
inline constexpr std::string_view kLoaderName = "RM620\r";
// The phase steps that only look for the end of an answer.
inline constexpr std::string_view kOkTail = "OK\r\n";

// ---- start: echo off, result codes on and verbose, CTS/RTS flow control
inline constexpr std::string_view kSetUpLine = "ATE0Q0V1\\Q3\r";
inline constexpr Millis kSilenceSetUp = 5000ms;

// ---- identification
inline constexpr std::string_view kIdentify = "ATI3\\I1\r";
inline constexpr Millis kSilenceIdentify = 3000ms;
// A reply naming neither product is another device.
inline constexpr std::string_view kProduct620 = "620";
inline constexpr std::string_view kProduct597 = "597";
// A TA with two firmware areas says so.
inline constexpr std::string_view kTwoAreas = "Firm area : 1";
inline constexpr int kDeviceIdMax = 15;

// ---- the version
inline constexpr std::string_view kAskVersion = "AT\\I\r";
inline constexpr Millis kSilenceVersion = 3000ms;
// The version is characters 3 to 6 of the reply; shorter cannot hold it.
inline constexpr int kVersionReplyMin = 25;
inline constexpr int kVersionOffset = 2;
inline constexpr int kVersionLength = 4;

// ---- the settings listing, captured before the update
inline constexpr std::string_view kListSettings = "AT&Vset\r";
inline constexpr Millis kSilenceListSettings = 6000ms;
// Written over the listing's final OK: store the settings, then the TA's
// own closing command.
inline constexpr std::string_view kSettingsTrailer = "AT&W\rAT\\T99\r";
inline constexpr int kFinalOkLength = 6;  // "\r\nOK\r\n"
// The listing starts with the mode's own command; the restore forces echo
// off, result codes sent and verbose result codes, so that every line it
// plays back is answered with the "\r\nOK\r\n" its wait looks for.
inline constexpr int kEchoDigit = 3;     // E1 -> E0
inline constexpr int kQuietDigit = 7;    // Q1 -> Q0
inline constexpr int kVerboseDigit = 9;  // V0 -> V1

// ---- the update mode
// Two areas: restart into the other area first.
inline constexpr std::string_view kRestartToLoader = "AT%MLR\r";
inline constexpr Millis kSilenceRestartToLoader = 3000ms;
// Versions holding "0.0" take the request as it is; later ones want a CR
// in front.
inline constexpr std::string_view kUpdateMode = "AT&Vlup\r";
inline constexpr std::string_view kUpdateModeAfterCr = "\rAT&Vlup\r";
inline constexpr std::string_view kOldVersionMark = "0.0";
inline constexpr Millis kSilenceUpdateMode = 3000ms;
// A phase step that found no usable answer ends the run once this long has
// passed without progress.
inline constexpr Millis kStallLimit = 3000ms;
// An answer shorter than "\r\nOK\r\n" is not one yet.
inline constexpr int kOkReplyMin = 6;
inline constexpr int kUpdatePromptReplyMin = 15;
// The loader names the device in its answer to "Y".
inline constexpr std::string_view kConfirmUpdate = "Y";
inline constexpr Millis kSilenceConfirmUpdate = 3000ms;
inline constexpr int kLoaderIdReplyMin = 11;
// A run that ends while the TA waits at the update prompt or for the "Y"
// that starts the erase answers "N" (both prompts offer it), so that the
// TA does not wait there for the next run (and take any "Y" that comes).
// Closing the port throws unsent bytes away: the "N" is given up to
// kLastWordLimit to leave the port, then kLastWordGrace to reach the TA,
// less when the TA answers it.
inline constexpr std::string_view kDeclineUpdate = "N";
inline constexpr Millis kLastWordLimit = 1000ms;
inline constexpr Millis kLastWordGrace = 100ms;

// ---- the restart waits: a reconnect attempt on every tenth tick
inline constexpr std::string_view kReconnect = "ATE0Q0V1\r";
inline constexpr Millis kSilenceReconnect = 3000ms;
inline constexpr Millis kRestartTick = 500ms;
inline constexpr int kRestartTicksPerAttempt = 10;
// After "AT%MLR": the first attempt, and how many before giving up.
inline constexpr Millis kAreaRestartFirstLook = 8000ms;
inline constexpr int kAreaRestartAttempts = 35;
// After the load.
inline constexpr Millis kLoadRestartFirstLook = 30000ms;
inline constexpr int kLoadRestartAttempts = 10;
inline constexpr Millis kLoadRestartAnswered = 100ms;

// ---- the erase: "Y" starts it, stars report progress, "COM" ends it
inline constexpr std::string_view kStartErase = "Y";
inline constexpr Millis kSilenceErase = 15000ms;
inline constexpr std::string_view kEraseStar = "*";
inline constexpr std::string_view kEraseDone = "COM";
inline constexpr int kEraseStarPercent = 28;  // gauge points a received byte is worth

// ---- the transfer: a 10-byte header, then the payload in blocks
inline constexpr unsigned char kTransferHeaderFirst = 0x41;
inline constexpr unsigned char kTransferHeaderLast = 0x0D;
inline constexpr int kBlockSize = 50;
inline constexpr Millis kSilenceTransfer = 35000ms;  // no block taken, no verdict
inline constexpr Millis kBlockTimeout = 60000ms;     // renewed by every block
// The verdict is read in pieces of at least this many bytes.
inline constexpr int kVerdictMinRead = 7;
inline constexpr std::string_view kLoaded = "LOADCOM";
inline constexpr std::string_view kLoadError = "LOADERR";

// ---- the restore: one line at a time
inline constexpr Millis kSilenceRestoreLine = 3000ms;
inline constexpr Millis kRestoreLineTimeout = 20000ms;
inline constexpr int kRestoreLineResends = 4;
inline constexpr Millis kRestoreTick = 500ms;
// A listing shorter than this has nothing to play back.
inline constexpr int kRestoreListingMin = 3;

// ---- the phase tick between steps
inline constexpr Millis kNextStep = 50ms;

}  // namespace tav::dialogue
