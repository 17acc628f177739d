// The TA behind a USB serial cable, in real time: an FTDI FT232R
// (sim/ftdi_chip.h) played to a virtual machine through QEMU's usb-redir
// device. ta-sim connects to the unix socket of the usb-redir chardev and
// speaks the usbredir protocol there as the side that has the device
// (Debian's libusbredirparser does the framing). The guest's own drivers
// (ftdi_sio and usbserial on Linux) then see a real adapter: descriptors,
// vendor requests, bulk transfers paced at the line's speed and the TA's
// modem lines in every IN packet. The TA going away (a "usb" restart, a
// pulled cable) is a USB disconnect; coming back is a new connect with the
// same serial number, which the guest enumerates afresh.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sim/ftdi_chip.h"
#include "sim/real_time.h"
#include "sim/ta_model.h"

struct usbredirparser;

namespace tav::sim {

struct UsbCableOptions {
  std::string socket;        // the usb-redir chardev's unix socket
  std::string serial;        // the adapter's serial number
  std::size_t chip_buffer = 0;
  int ta_baud = 115200;      // the speed the TA's own UART runs at
  std::FILE* log = nullptr;  // one line per USB event, when given
};

class UsbCable : public TaLine {
 public:
  explicit UsbCable(UsbCableOptions options);
  ~UsbCable() override;
  UsbCable(const UsbCable&) = delete;
  UsbCable& operator=(const UsbCable&) = delete;

  // Connects to the socket (waiting a while for it to appear); throws
  // std::runtime_error.
  void Start();
  // Serves `model` until `stop` is set or the virtual machine goes away.
  void Run(TaModel& model, const volatile std::sig_atomic_t& stop);
  // Async-signal-safe.
  void Wake();
  void SetOnNews(std::function<void(const std::string&)> fn) { on_news_ = std::move(fn); }

  // TaLine
  Micros Now() const override;
  void After(Micros delay, std::function<void()> fn) override;
  void Send(std::string_view bytes) override;
  void SetModemLines(unsigned lines) override;
  void SetPresent(bool present) override;

 private:
  struct InRequest {
    std::uint64_t id;
    std::size_t max_len;
  };
  // The usbredirparser callbacks, with this object as their private data.
  struct Callbacks;
  friend struct Callbacks;

  void Log(const std::string& text);
  void News(const std::string& text);
  void Connect();        // the device is plugged in, as far as the guest can see
  void Disconnect();     // and pulled out
  void Service();        // the chip brought up to now, and what that completes
  void Flush();
  bool SpeedMismatch() const;

  UsbCableOptions options_;
  FtdiChip chip_;
  usbredirparser* parser_ = nullptr;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  bool closed_ = false;         // the virtual machine closed the connection
  bool hello_ = false;          // its hello came
  bool present_ = true;         // the TA wants the device plugged in
  bool connected_ = false;      // a connect was sent and no disconnect since
  bool awaiting_ack_ = false;   // a disconnect waits for its acknowledgement
  bool host_dtr_ = false;
  bool mismatch_told_ = false;
  TaModel* model_ = nullptr;
  RealTime clock_;
  std::deque<InRequest> in_;
  std::map<std::uint64_t, std::size_t> out_lengths_;
  std::function<void(const std::string&)> on_news_;
};

}  // namespace tav::sim
