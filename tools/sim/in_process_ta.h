// The simulated TA, in-process on virtual time: the device model of
// sim/ta_model.h plugged into SimSerialDevice as its line peer, with the
// model's timing run as device events of the VirtualLoop.
//
// Usage in a scenario test (tests/support links tav_sim):
//
//   #include "sim/in_process_ta.h"
//   #include "sim/image_maker.h"
//   #include "support/rig.h"
//
//   tav::test::Rig rig;
//   tav::sim::TaConfig cfg;                   // two areas, "620", "RM620", 1.00
//   cfg.areas = tav::sim::FirmwareAreas::One;
//   cfg.restart_kind = tav::sim::RestartKind::Uart;
//   cfg.Fail(tav::sim::Step::Restore, tav::sim::Fault::Error().Matching("AT&W"));
//   tav::sim::InProcessTa ta(rig.loop, rig.device, cfg);
//
//   // an image the TA accepts (its payload carries the version and the sum):
//   tav::sim::ImageSpec image_spec;                 // "1.01", "RM620", 0001A000
//   image_spec.payload_size = 1000;
//   tav::sim::WriteImage("/tmp/x/RM620.bin", image_spec);
//
//   ... drive the utility ...
//
//   EXPECT_EQ(ta.CommandTexts()[0], "ATE0Q0V1\\Q3\r");
//   EXPECT_EQ(ta.Payload(), tav::sim::PayloadOf(tav::sim::MakeImage(image_spec)));
//   EXPECT_EQ(ta.LoadComCount(), 1);
//   EXPECT_TRUE(ta.Violations().empty()) << ta.Dump();
//
// Every accessor of TaModel is available on the InProcessTa itself
// (Transcript, HostBytes, Commands, RestoredLines, TransferHeader, State,
// Version, ...). MutableConfig() changes the behaviour from the next use.
//
// Restarts: RestartKind::Usb makes the device absent (SimSerialDevice
// refuses to open; an open port throws) for restart_time; RestartKind::Uart
// keeps it present and the TA mute. LineEvent drives CTS, DSR, DCD and RI
// or makes the device vanish at a given payload byte.
#pragma once

#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "sim/ta_model.h"

namespace tav::sim {

namespace detail {
class VirtualTaLine : public TaLine {
 public:
  VirtualTaLine(tav::VirtualLoop& loop, tav::SimSerialDevice& device) : loop_(loop), device_(device) {}
  Micros Now() const override { return loop_.Now(); }
  void After(Micros delay, std::function<void()> fn) override { loop_.ScheduleAfter(delay, std::move(fn)); }
  void Send(std::string_view bytes) override { device_.SendToHost(bytes); }
  void SetModemLines(unsigned lines) override;
  void SetPresent(bool present) override { device_.SetPresent(present); }

 protected:
  tav::VirtualLoop& loop_;
  tav::SimSerialDevice& device_;
};
}  // namespace detail

class InProcessTa : private detail::VirtualTaLine, public TaModel, private tav::SimLinePeer {
 public:
  InProcessTa(tav::VirtualLoop& loop, tav::SimSerialDevice& device, TaConfig config = {});
  ~InProcessTa() override;

  using TaModel::SetModemLines;

  tav::SimSerialDevice& Device() { return device_; }

 private:
  void OnHostOpened(int baud) override;
  void OnHostClosed() override;
  void OnHostBytes(const std::uint8_t* data, std::size_t count) override;
};

}  // namespace tav::sim
