// The simulated TA driven by a scripted utility side: plain writes and reads
// on the simulated port, no code of the utility.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"

namespace tav::sim {
namespace {

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

std::string Join(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The transfer header as the utility builds it from an image, written here
// from the file layout: 'A', the address from eight hex digits, the file
// size less 28 (signed, truncating division by 256), CR.
std::string HeaderFor(const std::string& image) {
  auto hex = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  std::string h = "A";
  for (int i = 0; i < 4; ++i) h += static_cast<char>(hex(image[16 + 2 * i]) * 16 + hex(image[17 + 2 * i]));
  std::int32_t v = static_cast<std::int32_t>(image.size()) - 28;
  char size[4];
  for (int i = 0; i < 4; ++i) {
    size[3 - i] = static_cast<char>(v & 0xFF);
    v /= 256;
  }
  h.append(size, 4);
  return h + "\r";
}

class SimTa : public ::testing::Test {
 protected:
  void Make(TaConfig cfg = {}) { ta = std::make_unique<InProcessTa>(loop, dev, std::move(cfg)); }
  void Open() { dev.Open("COM1", 115200); }
  void Send(const std::string& s) {
    sent += s;
    dev.Write(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size()),
              Ms(1000 + 100 * static_cast<std::int64_t>(s.size())));
  }
  bool Readable() { return dev.IsOpen() && dev.Present() && dev.InputCount() > 0; }
  // The pieces as they arrive, until `silence` passes without one (or two
  // minutes have passed: a chattering TA never falls silent).
  std::vector<std::string> Pieces(Micros silence = Ms(1000)) {
    std::vector<std::string> out;
    const Micros end = loop.Now() + Ms(120000);
    while (loop.Now() < end && loop.RunUntil([&] { return Readable(); }, std::min(silence, end - loop.Now()))) {
      std::string p(static_cast<std::size_t>(dev.InputCount()), '\0');
      dev.Read(reinterpret_cast<std::uint8_t*>(p.data()), static_cast<int>(p.size()));
      out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> SendPieces(const std::string& cmd, Micros silence = Ms(1000)) {
    Send(cmd);
    return Pieces(silence);
  }
  std::string Exchange(const std::string& cmd, Micros silence = Ms(1000)) { return Join(SendPieces(cmd, silence)); }

  // One-area TA, echo off, brought to the loader listening for the header.
  void ToLoader(TaConfig cfg = {}) {
    cfg.areas = FirmwareAreas::One;
    cfg.power_on_modes.echo = false;
    cfg.erase_time = Ms(700);
    cfg.erase_stars = 3;
    Make(std::move(cfg));
    Open();
    ASSERT_TRUE(Has(Exchange("AT&Vlup\r"), "Version up? Y/N"));
    ASSERT_TRUE(Has(Exchange("Y"), "RM620\r"));
    ASSERT_TRUE(Has(Exchange("Y"), "COM"));
    ASSERT_EQ(ta->State(), TaState::AwaitHeader);
  }
  // Header and payload in blocks of 50, as the utility streams them.
  std::vector<std::string> Transfer(const std::string& image, Micros silence = Ms(2000)) {
    Send(HeaderFor(image));
    const std::string payload = PayloadOf(image);
    for (std::size_t at = 0; at < payload.size(); at += 50) {
      Send(payload.substr(at, 50));
      loop.BlockUntil(kForever, [&] { return !dev.IsOpen() || !dev.Present() || dev.OutputCount() == 0; });
      if (!dev.Present()) break;
    }
    return Pieces(silence);
  }

  VirtualLoop loop;
  SimSerialDevice dev{loop};
  std::unique_ptr<InProcessTa> ta;
  std::string sent;
};

// ------------------------------------------------------------- both update paths

TEST_F(SimTa, TwoAreaTaGoesThroughRestartLoadAndRestore) {
  Make();
  Open();
  // Power-on echo is on: the first command comes back before its OK.
  EXPECT_EQ(Exchange("ATE0Q0V1\\Q3\r"), "ATE0Q0V1\\Q3\r" + kOk);

  const std::string id = Exchange("ATI3\\I1\r");
  EXPECT_TRUE(Has(id, "620"));
  EXPECT_TRUE(Has(id, "Firm area : 1"));
  EXPECT_TRUE(EndsWith(id, kOk));
  // After the first blank line: a word, a space, the device ID, CR.
  const std::size_t blank = id.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  const std::string after = id.substr(blank + 4);
  const std::size_t space = after.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(after.substr(space + 1, 6), "RM620\r");

  const auto ver = SendPieces("AT\\I\r");
  ASSERT_EQ(ver.size(), 1u);
  EXPECT_GE(ver[0].size(), 25u);
  EXPECT_EQ(ver[0].substr(2, 4), "1.00");
  EXPECT_TRUE(EndsWith(ver[0], kOk));

  const std::string capture = Exchange("AT&Vset\r");
  ASSERT_TRUE(EndsWith(capture, kOk));
  EXPECT_EQ(capture[3], '1');  // E
  EXPECT_EQ(capture[7], '0');  // Q
  EXPECT_EQ(capture[9], '1');  // V

  // Not in the update area yet.
  EXPECT_EQ(Exchange("AT&Vlup\r"), kError);

  EXPECT_EQ(Exchange("AT%MLR\r"), kOk);
  dev.Close();
  loop.RunFor(Ms(1000));
  EXPECT_EQ(ta->State(), TaState::Restarting);
  EXPECT_THROW(Open(), PortError);
  loop.RunFor(Ms(5000));
  ASSERT_NO_THROW(Open());
  EXPECT_EQ(Exchange("ATE0Q0V1\r"), "ATE0Q0V1\r" + kOk);

  // The prompt and the OK in one piece, prompt first.
  const auto prompt = SendPieces("\rAT&Vlup\r");
  ASSERT_EQ(prompt.size(), 1u);
  ASSERT_TRUE(Has(prompt[0], "Version up? Y/N"));
  EXPECT_LT(prompt[0].find("Version up? Y/N"), prompt[0].find(kOk));

  const auto first_y = SendPieces("Y");
  ASSERT_EQ(first_y.size(), 1u);
  EXPECT_GE(first_y[0].size(), 11u);
  EXPECT_TRUE(Has(first_y[0], "RM620\r"));

  const Micros erase_start = loop.Now();
  const auto erase = SendPieces("Y");
  ASSERT_FALSE(erase.empty());
  EXPECT_EQ(std::count(erase.begin(), erase.end() - 1, "*"), 7);
  EXPECT_GT(erase.back().size(), 3u);
  EXPECT_TRUE(Has(erase.back(), "COM"));
  EXPECT_GE(loop.Now() - erase_start, Ms(4000));

  ImageSpec image_spec;
  image_spec.payload_size = 777;
  const std::string image = MakeImage(image_spec);
  const auto verdict = Transfer(image);
  ASSERT_EQ(verdict.size(), 1u);
  EXPECT_GE(verdict[0].size(), 7u);
  EXPECT_TRUE(Has(verdict[0], "LOADCOM"));
  EXPECT_EQ(ta->Payload(), PayloadOf(image));
  EXPECT_TRUE(ta->HeaderValid());
  EXPECT_EQ(ta->LoadAddress(), 0x0001A000u);
  EXPECT_EQ(ta->AnnouncedSize(), 773u);

  dev.Close();
  loop.RunFor(Ms(1000));
  EXPECT_FALSE(dev.Present());
  loop.RunFor(Ms(5000));
  ASSERT_NO_THROW(Open());
  EXPECT_EQ(Exchange("ATE0Q0V1\r"), "ATE0Q0V1\r" + kOk);
  EXPECT_EQ(Exchange("AT\\I\r").substr(2, 4), "1.01");  // the version in the image

  // Playback of the record made from the capture: digits forced, trailer added.
  std::string record = capture.substr(0, capture.size() - 6) + "AT&W\rAT\\T99\r";
  record[3] = '0';
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < record.size();) {
    const std::size_t cr = record.find('\r', at);
    lines.push_back(record.substr(at, cr + 1 - at));
    at = cr + 1;
  }
  for (const auto& l : lines) EXPECT_EQ(Exchange(l), kOk) << EscapeBytes(l);
  EXPECT_EQ(ta->RestoredLines(), lines);
  EXPECT_EQ(ta->SaveCount(), 1);
  EXPECT_FALSE(ta->CurrentModes().echo);

  std::vector<Step> steps;
  for (const auto& c : ta->Commands()) steps.push_back(c.step);
  const std::vector<Step> expected = {
      Step::ModeInit,     Step::Identify, Step::VersionQuery,  Step::Settings,         Step::UpdateRequest,
      Step::Mlr,          Step::ModeAfterMlr, Step::UpdateRequest, Step::FirstY,        Step::Erase,
      Step::ModeAfterLoad, Step::VersionAfterLoad, Step::Restore, Step::Restore,        Step::Restore,
      Step::Restore,      Step::Restore};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(ta->Commands()[7].bytes, "\rAT&Vlup\r");
  EXPECT_EQ(ta->LoadComCount(), 1);
  EXPECT_EQ(ta->LoadErrCount(), 0);
  EXPECT_EQ(ta->RestartCount(), 2);
  EXPECT_TRUE(ta->Violations().empty()) << ta->Dump();

  // The transcript holds every byte sent, each with its own time at the line rate.
  EXPECT_EQ(ta->HostBytes(), sent);
  ASSERT_EQ(ta->HostByteTimes().size(), sent.size());
  for (std::size_t i = 1; i < sent.size(); ++i)
    ASSERT_GE(ta->HostByteTimes()[i] - ta->HostByteTimes()[i - 1], Micros(86)) << "byte " << i;
}

TEST_F(SimTa, OneAreaTaPromptsAtOnceAndRefusesTheRestart) {
  TaConfig cfg;
  cfg.areas = FirmwareAreas::One;
  cfg.power_on_modes.echo = false;
  Make(cfg);
  Open();
  const std::string id = Exchange("ATI3\\I1\r");
  EXPECT_FALSE(Has(id, "Firm area : 1"));
  EXPECT_EQ(Exchange("AT%MLR\r"), kError);
  const auto prompt = SendPieces("AT&Vlup\r");
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_GE(prompt[0].size(), 15u);
  EXPECT_TRUE(Has(prompt[0], "Version up? Y/N"));
  EXPECT_EQ(ta->State(), TaState::Prompt);
  EXPECT_EQ(ta->RestartCount(), 0);
}

// ------------------------------------------------------------- command mode

struct ModeCase {
  const char* name;
  Modes power_on;
  std::string command;
  std::string reply;
};

class SimTaModes : public SimTa, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SimTaModes, RepliesFollowEchoQuietAndVerbose) {
  TaConfig cfg;
  cfg.power_on_modes = GetParam().power_on;
  Make(cfg);
  Open();
  EXPECT_EQ(Exchange(GetParam().command), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    All, SimTaModes,
    ::testing::Values(ModeCase{"VerboseOk", {false, false, true}, "AT\r", "\r\nOK\r\n"},
                      ModeCase{"VerboseError", {false, false, true}, "ATZZ\r", "\r\nERROR\r\n"},
                      ModeCase{"NumericOk", {false, false, false}, "AT\r", "0\r"},
                      ModeCase{"NumericError", {false, false, false}, "ATZZ\r", "4\r"},
                      ModeCase{"NumericInfo", {false, false, false}, "AT\\I\r", "1.00 2023/04/01\r\n0\r"},
                      ModeCase{"Quiet", {false, true, true}, "AT\r", ""},
                      ModeCase{"QuietInfo", {false, true, true}, "AT\\I\r", "\r\n1.00 2023/04/01\r\n"},
                      ModeCase{"Echo", {true, false, true}, "ATZZ\r", "ATZZ\r\r\nERROR\r\n"},
                      ModeCase{"ModesSetTakeEffectForTheirOwnResult", {true, true, false}, "ATE0Q0V1\\Q3\r",
                               "ATE0Q0V1\\Q3\r\r\nOK\r\n"},
                      ModeCase{"PlainModeCommand", {false, false, true}, "ATV0\r", "0\r"},
                      ModeCase{"TextBeforeAtIgnored", {false, false, true}, "\n\nAT\r", "\r\nOK\r\n"},
                      ModeCase{"EmptyLineIgnored", {false, false, true}, "\r", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTa, PlayedBackLinesAreCheckedAgainstTheListingAndApplied) {
  TaConfig cfg;
  cfg.power_on_modes.echo = false;
  Make(cfg);
  Open();
  Exchange("AT&Vset\r");
  // A digit other than E, Q or V changed: not a line the TA listed.
  EXPECT_EQ(Exchange("\nATS0=1S7=60\r"), kError);
  EXPECT_EQ(Exchange("\nATS0=0S7=60\r"), kOk);
  // The listed line with its echo digit left at 1 turns echo on.
  EXPECT_EQ(Exchange("ATE1M1Q0V1X4&C1&D2\r"), kOk);
  EXPECT_TRUE(ta->CurrentModes().echo);
  EXPECT_EQ(Exchange("AT\r"), "AT\r" + kOk);
  EXPECT_EQ(ta->RestoredLines(), (std::vector<std::string>{"\nATS0=0S7=60\r", "ATE1M1Q0V1X4&C1&D2\r"}));
}

TEST_F(SimTa, StrayBytesAreRecordedAsViolations) {
  ToLoader();
  ta->MutableConfig().erase_time = Ms(5000);
  ta->PowerCycle();
  Exchange("AT&Vlup\r");
  Send("Y\r");  // a CR after the answer
  Pieces();
  Send("Y");
  loop.RunFor(Ms(1000));
  Send("Y");  // while it erases
  Pieces(Ms(6000));
  ASSERT_EQ(ta->Violations().size(), 2u) << ta->Dump();
  EXPECT_TRUE(Has(ta->Violations()[0], "erase question"));
  EXPECT_TRUE(Has(ta->Violations()[1], "while erasing"));
}

// ------------------------------------------------------------- the transfer

struct TransferCase {
  const char* name;
  std::size_t payload;
  bool good_sum;
  char first_byte;
  std::optional<std::uint32_t> expected_address;
  bool refuse;
  const char* verdict;  // nullptr: none ever comes
};

class SimTaTransfer : public SimTa, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(SimTaTransfer, LoaderReadsTheAnnouncedSizePlusFourAndJudges) {
  const auto& c = GetParam();
  TaConfig cfg;
  cfg.expected_address = c.expected_address;
  if (c.refuse) cfg.Fail(Step::Verdict, Fault::Refuse());
  ToLoader(cfg);
  ImageSpec image_spec;
  image_spec.payload_size = c.payload;
  image_spec.good_sum = c.good_sum;
  std::string image = MakeImage(image_spec);
  Send(std::string(1, c.first_byte));
  const std::string header = HeaderFor(image).substr(1);
  Send(header);
  Send(PayloadOf(image));
  const std::string got = Join(Pieces(Ms(60000)));
  if (c.verdict) {
    EXPECT_TRUE(Has(got, c.verdict)) << ta->Dump();
    EXPECT_EQ(ta->LoadComCount() + ta->LoadErrCount(), 1);
  } else {
    EXPECT_EQ(got, "");
    EXPECT_EQ(ta->State(), TaState::Loading);
    EXPECT_EQ(ta->AnnouncedSize(), 252u + c.payload);
    EXPECT_EQ(ta->PayloadBytesReceived(), c.payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, SimTaTransfer,
    ::testing::Values(TransferCase{"Good", 1000, true, 'A', std::nullopt, false, "LOADCOM"},
                      TransferCase{"FourBytes", 4, true, 'A', std::nullopt, false, "LOADCOM"},
                      TransferCase{"SumDoesNotAddUp", 1000, false, 'A', std::nullopt, false, "LOADERR"},
                      TransferCase{"MalformedHeader", 1000, true, 'B', std::nullopt, false, "LOADERR"},
                      TransferCase{"OtherAddress", 1000, true, 'A', 0x00020000u, false, "LOADERR"},
                      TransferCase{"ExpectedAddress", 1000, true, 'A', 0x0001A000u, false, "LOADCOM"},
                      TransferCase{"Refused", 1000, true, 'A', std::nullopt, true, "LOADERR"},
                      TransferCase{"Image24", 0, true, 'A', std::nullopt, false, nullptr},
                      TransferCase{"Image25", 1, true, 'A', std::nullopt, false, nullptr},
                      TransferCase{"Image27", 3, true, 'A', std::nullopt, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTa, VersionAfterTheLoad) {
  struct Case {
    bool stamp;
    std::string new_version;
    std::string reported;
  };
  for (const Case& c : {Case{true, "", "1.01"}, Case{false, "", "1.00"}, Case{true, "9.99", "9.99"}}) {
    TaConfig cfg;
    cfg.new_version = c.new_version;
    cfg.restart_kind = RestartKind::Uart;
    ToLoader(cfg);
    ImageSpec image_spec;
    image_spec.stamp = c.stamp;
    ASSERT_TRUE(Has(Join(Transfer(MakeImage(image_spec), Ms(1000))), "LOADCOM"));
    loop.RunFor(Ms(6000));
    EXPECT_EQ(Exchange("AT\\I\r").substr(2, 4), c.reported) << c.new_version;
    dev.Close();
  }
}

// ------------------------------------------------------------- restarts

TEST_F(SimTa, UsbRestartTakesThePortAwayUartRestartLeavesItMute) {
  for (RestartKind kind : {RestartKind::Usb, RestartKind::Uart}) {
    TaConfig cfg;
    cfg.restart_kind = kind;
    cfg.restart_time = Ms(4000);
    cfg.power_on_modes.echo = false;
    Make(cfg);
    Open();
    ASSERT_EQ(Exchange("AT%MLR\r"), kOk);
    dev.Close();
    loop.RunFor(Ms(1000));
    if (kind == RestartKind::Usb) {
      EXPECT_FALSE(dev.Present());
      EXPECT_THROW(Open(), PortError);
    } else {
      EXPECT_TRUE(dev.Present());
      ASSERT_NO_THROW(Open());
      EXPECT_EQ(Exchange("ATE0Q0V1\r", Ms(2000)), "");
      dev.Close();
    }
    loop.RunFor(Ms(3000));
    ASSERT_NO_THROW(Open());
    EXPECT_EQ(Exchange("ATE0Q0V1\r"), kOk);
    EXPECT_EQ(ta->Commands().back().step, Step::ModeAfterMlr);
    ta.reset();
    dev.Close();
  }
}

// ------------------------------------------------------------- faults

struct ReplyCase {
  const char* name;
  Fault fault;
  std::function<void(const std::vector<std::string>& pieces, const std::string& normal, Micros first_at,
                     const TaModel& ta)>
      check;
};

class SimTaReplyFaults : public SimTa, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SimTaReplyFaults, IdentificationReplyGoesWrongAsAsked) {
  TaConfig cfg;
  cfg.power_on_modes.echo = false;
  Make(cfg);
  Open();
  const std::string normal = Exchange("ATI3\\I1\r");
  ta->MutableConfig().Fail(Step::Identify, GetParam().fault);
  const Micros start = loop.Now();
  Send("ATI3\\I1\r");
  Micros first_at{-1};
  if (loop.RunUntil([&] { return Readable(); }, Ms(30000))) first_at = loop.Now() - start;
  auto pieces = Pieces(Ms(1000));
  GetParam().check(pieces, normal, first_at, *ta);
}

INSTANTIATE_TEST_SUITE_P(
    All, SimTaReplyFaults,
    ::testing::Values(
        ReplyCase{"Silence", Fault::Silence(),
                  [](auto& p, auto&, Micros first, auto&) {
                    EXPECT_TRUE(p.empty());
                    EXPECT_LT(first.count(), 0);
                  }},
        ReplyCase{"Error", Fault::Error(), [](auto& p, auto&, Micros, auto&) { EXPECT_EQ(Join(p), kError); }},
        ReplyCase{"Garbage", Fault::Garbage(),
                  [](auto& p, auto&, Micros, auto&) {
                    const std::string all = Join(p);
                    EXPECT_FALSE(all.empty());
                    EXPECT_FALSE(Has(all, "OK\r\n") || Has(all, "ERROR") || Has(all, "620"));
                  }},
        ReplyCase{"Replace", Fault::Replace("\r\nID RM620\r\n\r\nOK\r\n"),
                  [](auto& p, auto&, Micros, auto&) { EXPECT_EQ(Join(p), "\r\nID RM620\r\n\r\nOK\r\n"); }},
        ReplyCase{"Split", Fault::SplitAt(5, Ms(300)),
                  [](auto& p, auto& normal, Micros, auto&) {
                    ASSERT_EQ(p.size(), 2u);
                    EXPECT_EQ(p[0], normal.substr(0, 5));
                    EXPECT_EQ(p[1], normal.substr(5));
                  }},
        ReplyCase{"Trickle", Fault::Trickle(Ms(5)),
                  [](auto& p, auto& normal, Micros, auto&) {
                    ASSERT_EQ(p.size(), normal.size());
                    EXPECT_EQ(Join(p), normal);
                  }},
        ReplyCase{"Nuls", Fault::Nuls(),
                  [](auto& p, auto& normal, Micros, auto& ta) {
                    EXPECT_EQ(Join(p), normal);  // the port drops them
                    const std::string sent = ta.Transcript().back().bytes;
                    EXPECT_EQ(static_cast<std::size_t>(std::count(sent.begin(), sent.end(), '\0')), normal.size() / 2);
                  }},
        ReplyCase{"Oversize", Fault::Oversize(300),
                  [](auto& p, auto& normal, Micros, auto&) {
                    const std::string all = Join(p);
                    EXPECT_GT(all.size(), 300u);
                    EXPECT_EQ(all.substr(0, normal.size() - 6), normal.substr(0, normal.size() - 6));
                    EXPECT_TRUE(EndsWith(all, kOk));
                    EXPECT_EQ(all.find(kOk), all.size() - 6);
                  }},
        ReplyCase{"Late", Fault::Late(Ms(4000)),
                  [](auto& p, auto& normal, Micros first, auto&) {
                    EXPECT_EQ(Join(p), normal);
                    EXPECT_GE(first, Ms(4000));
                  }},
        ReplyCase{"ChatterWithoutOk", Fault::Chatter(Ms(500)),
                  [](auto& p, auto& normal, Micros, auto&) {
                    // Pieces() ran until a second of silence, which never comes;
                    // by then the first 30 s have been checked below instead.
                    const std::string all = Join(p);
                    EXPECT_EQ(all.substr(0, normal.size() - 6), normal.substr(0, normal.size() - 6));
                    EXPECT_FALSE(Has(all, "OK"));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTa, ChatterKeepsTalkingForTheWholeDurationWithoutOk) {
  TaConfig cfg;
  cfg.power_on_modes.echo = false;
  cfg.Fail(Step::Restore, Fault::Chatter(Ms(400), Ms(25000)));
  Make(cfg);
  Open();
  Exchange("AT&Vset\r");
  Send("AT&W\r");
  std::string heard;
  int pieces = 0;
  while (loop.RunUntil([&] { return Readable(); }, Ms(1000))) {
    std::string p(static_cast<std::size_t>(dev.InputCount()), '\0');
    dev.Read(reinterpret_cast<std::uint8_t*>(p.data()), static_cast<int>(p.size()));
    heard += p;
    ++pieces;
  }
  EXPECT_FALSE(Has(heard, "OK"));
  EXPECT_GE(pieces, 60);  // 25 s of a byte every 400 ms
  // The resend of the same line is answered.
  EXPECT_EQ(Exchange("AT&W\r"), kOk);
}

TEST_F(SimTa, FaultsHitTheChosenOccurrences) {
  TaConfig cfg;
  cfg.power_on_modes.echo = false;
  cfg.Fail(Step::Identify, Fault::Error().Nth(2));
  cfg.Fail(Step::VersionQuery, Fault::Silence().Nth(2).Always());
  cfg.Fail(Step::Restore, Fault::Error().Matching("AT&W"));
  Make(cfg);
  Open();
  EXPECT_TRUE(EndsWith(Exchange("ATI3\\I1\r"), kOk));
  EXPECT_EQ(Exchange("ATI3\\I1\r"), kError);
  EXPECT_TRUE(EndsWith(Exchange("ATI3\\I1\r"), kOk));
  EXPECT_TRUE(EndsWith(Exchange("AT\\I\r"), kOk));
  EXPECT_EQ(Exchange("AT\\I\r"), "");
  EXPECT_EQ(Exchange("AT\\I\r"), "");
  EXPECT_EQ(Exchange("AT\\T99\r"), kOk);
  EXPECT_EQ(Exchange("AT&W\r"), kError);
  EXPECT_EQ(Exchange("AT&W\r"), kOk);  // only the first matching one
  EXPECT_EQ(ta->SaveCount(), 1);        // the refused one saved nothing
}

TEST_F(SimTa, SettingsListingOfMoreThan10000BytesStillPlaysBack) {
  TaConfig cfg;
  cfg.power_on_modes.echo = false;
  cfg.Fail(Step::Settings, Fault::Oversize(10000));
  Make(cfg);
  Open();
  const std::string capture = Exchange("AT&Vset\r");
  EXPECT_GT(capture.size(), 10000u);
  EXPECT_TRUE(EndsWith(capture, kOk));
  EXPECT_EQ(capture.substr(0, kDefaultListing.size()), kDefaultListing);
  // A line from far beyond 10000 bytes is one the TA knows.
  const std::size_t late = capture.rfind("\r\nAT", capture.size() - 8);
  const std::string line = capture.substr(late + 1, capture.find('\r', late + 2) - late);
  EXPECT_EQ(Exchange(line), kOk) << EscapeBytes(line);
}

struct UpdateFaultCase {
  const char* name;
  Step step;
  Fault fault;
  std::function<void(const std::vector<std::string>& pieces, const TaModel& ta)> check;
};

class SimTaUpdateFaults : public SimTa, public ::testing::WithParamInterface<UpdateFaultCase> {};

// Runs a one-area update and returns the pieces of the exchange the fault hits.
TEST_P(SimTaUpdateFaults, UpdateModeRepliesGoWrongAsAsked) {
  const auto& c = GetParam();
  TaConfig cfg;
  cfg.areas = FirmwareAreas::One;
  cfg.power_on_modes.echo = false;
  cfg.erase_time = Ms(700);
  cfg.erase_stars = 3;
  cfg.Fail(c.step, c.fault);
  Make(cfg);
  Open();
  std::vector<std::string> pieces = SendPieces("AT&Vlup\r");
  if (c.step != Step::UpdateRequest) pieces = SendPieces("Y");
  if (c.step != Step::UpdateRequest && c.step != Step::FirstY) pieces = SendPieces("Y", Ms(20000));
  if (c.step == Step::Verdict) pieces = Transfer(MakeImage(ImageSpec{}), Ms(1000));
  c.check(pieces, *ta);
}

INSTANTIATE_TEST_SUITE_P(
    All, SimTaUpdateFaults,
    ::testing::Values(
        UpdateFaultCase{"PromptSplitFromItsOk", Step::UpdateRequest, Fault::SplitAt(19),
                        [](auto& p, auto&) {
                          ASSERT_EQ(p.size(), 2u);
                          EXPECT_EQ(p[0], "\r\nVersion up? Y/N\r\n");
                          EXPECT_EQ(p[1], kOk);
                        }},
        UpdateFaultCase{"OkBeforePrompt", Step::UpdateRequest, Fault::Replace(kOk),
                        [](auto& p, auto& ta) {
                          EXPECT_EQ(Join(p), kOk);
                          EXPECT_EQ(ta.State(), TaState::Prompt);
                        }},
        UpdateFaultCase{"FirstYRefused", Step::FirstY, Fault::Error(),
                        [](auto& p, auto& ta) {
                          EXPECT_EQ(Join(p), kError);
                          EXPECT_EQ(ta.State(), TaState::Prompt);
                        }},
        UpdateFaultCase{"FirstYTrickles", Step::FirstY, Fault::Trickle(Ms(5)),
                        [](auto& p, auto&) {
                          EXPECT_GT(p.size(), 10u);
                          EXPECT_EQ(p[0].size(), 1u);
                        }},
        UpdateFaultCase{"EraseSilent", Step::Erase, Fault::Silence(),
                        [](auto& p, auto& ta) {
                          EXPECT_TRUE(p.empty());
                          EXPECT_EQ(ta.State(), TaState::AwaitHeader);
                        }},
        UpdateFaultCase{"ComOfThreeBytes", Step::Erase, Fault::Replace("COM"),
                        [](auto& p, auto&) {
                          ASSERT_FALSE(p.empty());
                          EXPECT_EQ(p.back(), "COM");
                        }},
        UpdateFaultCase{"VerdictSplitAcrossTwoReads", Step::Verdict, Fault::SplitAt(5),
                        [](auto& p, auto& ta) {
                          ASSERT_EQ(p.size(), 2u);
                          EXPECT_EQ(p[0], "\r\nLOA");
                          EXPECT_EQ(p[1], "DCOM\r\n");
                          EXPECT_EQ(ta.LoadComCount(), 1);
                        }},
        UpdateFaultCase{"VerdictSilent", Step::Verdict, Fault::Silence(),
                        [](auto& p, auto&) { EXPECT_TRUE(p.empty()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- line events

TEST_F(SimTa, CtsOffHoldsTheTransferBack) {
  TaConfig cfg;
  cfg.On({LineEvent::Kind::CtsOff, 100, Ms(3000)});
  cfg.restart_kind = RestartKind::Uart;  // the port stays to be asked after LOADCOM
  ToLoader(cfg);
  const Micros start = loop.Now();
  ImageSpec image_spec;
  image_spec.payload_size = 500;
  const std::string image = MakeImage(image_spec);
  Send(HeaderFor(image) + PayloadOf(image));
  ASSERT_TRUE(loop.RunUntil([&] { return ta->PayloadBytesReceived() >= 100; }, Ms(1000)));
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csDSR));
  loop.RunFor(Ms(1500));
  EXPECT_EQ(ta->PayloadBytesReceived(), 100u);  // nothing moves while CTS is off
  EXPECT_TRUE(Has(Join(Pieces(Ms(2000))), "LOADCOM"));
  EXPECT_GE(loop.Now() - start, Ms(3000));
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csDSR));
}

TEST_F(SimTa, DcdOnForAWhile) {
  TaConfig cfg;
  cfg.On({LineEvent::Kind::DcdOn, 50, Ms(2000)});
  ToLoader(cfg);
  const std::string image = MakeImage(ImageSpec{});
  Send(HeaderFor(image));
  Send(PayloadOf(image).substr(0, 60));
  loop.RunFor(Ms(100));
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csDSR | csRLSD));
  loop.RunFor(Ms(2000));
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csDSR));
}

TEST_F(SimTa, DeviceVanishesInTheMiddleOfTheTransfer) {
  TaConfig cfg;
  cfg.On({LineEvent::Kind::Vanish, 300, Ms(10000)});
  ToLoader(cfg);
  const auto heard = Transfer(MakeImage(ImageSpec{}), Ms(500));
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(dev.Present());
  EXPECT_THROW(dev.InputCount(), PortError);
  EXPECT_EQ(ta->State(), TaState::Gone);
  EXPECT_EQ(ta->PayloadBytesReceived(), 300u);
  dev.Close();
  loop.RunFor(Ms(10000));
  ASSERT_NO_THROW(Open());
  EXPECT_EQ(Exchange("AT\\I\r").substr(2, 4), "1.00");
}

// ------------------------------------------------------------- images

TEST(SimImage, LayoutSizesAndSum) {
  for (std::size_t payload : {0u, 1u, 3u, 4u, 5u, 1000u}) {
    ImageSpec image_spec;
    image_spec.version = "1.23";
    image_spec.payload_size = payload;
    const std::string image = MakeImage(image_spec);
    ASSERT_EQ(image.size(), 24 + payload);
    EXPECT_EQ(image.substr(0, 4), "1.23");
    EXPECT_EQ(image.substr(5, 11), std::string("RM620") + std::string(6, '\0'));
    EXPECT_EQ(image.substr(16, 8), "0001A000");
    const std::string p = PayloadOf(image);
    if (payload >= 4) {
      const std::string data = p.substr(0, payload - 4);
      const std::uint32_t sum = ByteSum(data);
      const std::string tail = p.substr(payload - 4);
      EXPECT_EQ(tail, std::string({static_cast<char>(sum >> 24), static_cast<char>(sum >> 16),
                                   static_cast<char>(sum >> 8), static_cast<char>(sum)}));
    }
  }
  ImageSpec blank;
  blank.id_pad = ' ';
  blank.payload_size = 600;
  const std::string image = MakeImage(blank);
  EXPECT_EQ(image.substr(5, 11), "RM620      ");
  EXPECT_EQ(image.substr(24, 9), "FWVER1.01");
  const std::string p = PayloadOf(image);
  for (int v = 0; v < 256; ++v) EXPECT_NE(p.find(static_cast<char>(v)), std::string::npos) << v;
}

}  // namespace
}  // namespace tav::sim
