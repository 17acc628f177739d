#include "sim/usb_cable.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tav::sim {

namespace {

std::runtime_error SysError(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

std::size_t BulkLength(const usb_redir_bulk_packet_header& h) {
  return (static_cast<std::size_t>(h.length_high) << 16) | h.length;
}

usb_redir_bulk_packet_header BulkReply(std::uint8_t endpoint, std::uint8_t status, std::size_t length) {
  usb_redir_bulk_packet_header h{};
  h.endpoint = endpoint;
  h.status = status;
  h.length = static_cast<std::uint16_t>(length & 0xffff);
  h.length_high = static_cast<std::uint16_t>(length >> 16);
  return h;
}

// A TA listening at another speed hears noise.
std::string Noise(std::size_t n) { return std::string(n, '\xff'); }

}  // namespace

// The parser's callbacks, each handed the cable as its private data.
struct UsbCable::Callbacks {
  static UsbCable& Of(void* priv) { return *static_cast<UsbCable*>(priv); }

  static void Log(void* priv, int level, const char* msg) {
    if (level <= usbredirparser_warning) Of(priv).Log(std::string("usbredir: ") + msg);
  }

  static int Read(void* priv, std::uint8_t* data, int count) {
    UsbCable& c = Of(priv);
    const ssize_t n = recv(c.fd_, data, static_cast<std::size_t>(count), 0);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    c.closed_ = true;
    return -1;
  }

  static int Write(void* priv, std::uint8_t* data, int count) {
    UsbCable& c = Of(priv);
    const ssize_t n = send(c.fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    c.closed_ = true;
    return -1;
  }

  static void Hello(void* priv, usb_redir_hello_header* h) {
    UsbCable& c = Of(priv);
    c.hello_ = true;
    c.Log(std::string("hello from ") + h->version);
    if (c.present_) c.Connect();
  }

  static void Reset(void* priv) {
    UsbCable& c = Of(priv);
    c.Log("bus reset");
    c.chip_.PowerOn(c.Now());
  }

  static void SetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* h) {
    UsbCable& c = Of(priv);
    usb_redir_configuration_status_header s{};
    s.status = h->configuration <= 1 ? usb_redir_success : usb_redir_stall;
    s.configuration = h->configuration;
    c.Log("set configuration " + std::to_string(h->configuration));
    usbredirparser_send_configuration_status(c.parser_, id, &s);
  }

  static void GetConfiguration(void* priv, std::uint64_t id) {
    UsbCable& c = Of(priv);
    usb_redir_configuration_status_header s{};
    s.status = usb_redir_success;
    s.configuration = 1;
    usbredirparser_send_configuration_status(c.parser_, id, &s);
  }

  static void SetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h) {
    UsbCable& c = Of(priv);
    usb_redir_alt_setting_status_header s{};
    s.status = h->interface == 0 && h->alt == 0 ? usb_redir_success : usb_redir_stall;
    s.interface = h->interface;
    s.alt = h->alt;
    usbredirparser_send_alt_setting_status(c.parser_, id, &s);
  }

  static void GetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h) {
    UsbCable& c = Of(priv);
    usb_redir_alt_setting_status_header s{};
    s.status = h->interface == 0 ? usb_redir_success : usb_redir_stall;
    s.interface = h->interface;
    s.alt = 0;
    usbredirparser_send_alt_setting_status(c.parser_, id, &s);
  }

  static void Control(void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
                      int data_len) {
    UsbCable& c = Of(priv);
    const UsbSetup setup{h->requesttype, h->request, h->value, h->index, h->length};
    const std::string out(reinterpret_cast<const char*>(data), data ? static_cast<std::size_t>(data_len) : 0);
    if (data) usbredirparser_free_packet_data(c.parser_, data);
    std::optional<std::string> reply;
    if (c.connected_) reply = c.chip_.Control(setup, out, c.Now());
    usb_redir_control_packet_header r = *h;
    char text[96];
    std::snprintf(text, sizeof text, "control %02x %02x value %04x index %04x length %u: %s", h->requesttype,
                  h->request, h->value, h->index, h->length, reply ? "ok" : "stall");
    c.Log(text);
    if (!reply) {
      r.status = usb_redir_stall;
      r.length = 0;
      usbredirparser_send_control_packet(c.parser_, id, &r, nullptr, 0);
      return;
    }
    r.status = usb_redir_success;
    if (h->requesttype & 0x80) {
      r.length = static_cast<std::uint16_t>(reply->size());
      usbredirparser_send_control_packet(c.parser_, id, &r, reinterpret_cast<std::uint8_t*>(reply->data()),
                                         static_cast<int>(reply->size()));
    } else {
      r.length = static_cast<std::uint16_t>(out.size());
      usbredirparser_send_control_packet(c.parser_, id, &r, nullptr, 0);
    }
  }

  static void Bulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data, int data_len) {
    UsbCable& c = Of(priv);
    std::string bytes(reinterpret_cast<const char*>(data), data ? static_cast<std::size_t>(data_len) : 0);
    if (data) usbredirparser_free_packet_data(c.parser_, data);
    if (!c.connected_) {
      auto r = BulkReply(h->endpoint, usb_redir_ioerror, 0);
      usbredirparser_send_bulk_packet(c.parser_, id, &r, nullptr, 0);
      return;
    }
    if (h->endpoint == FtdiChip::kBulkIn) {
      c.in_.push_back({id, BulkLength(*h)});
    } else if (h->endpoint == FtdiChip::kBulkOut) {
      if (c.SpeedMismatch()) bytes = Noise(bytes.size());
      c.Log("out " + std::to_string(id) + ": " + std::to_string(bytes.size()) + " bytes");
      c.out_lengths_[id] = bytes.size();
      c.chip_.Out(id, std::move(bytes), c.Now());
    } else {
      auto r = BulkReply(h->endpoint, usb_redir_stall, 0);
      usbredirparser_send_bulk_packet(c.parser_, id, &r, nullptr, 0);
    }
  }

  static void Cancel(void* priv, std::uint64_t id) {
    UsbCable& c = Of(priv);
    const auto in = std::find_if(c.in_.begin(), c.in_.end(), [id](const InRequest& r) { return r.id == id; });
    if (in != c.in_.end()) {
      c.in_.erase(in);
      auto r = BulkReply(FtdiChip::kBulkIn, usb_redir_cancelled, 0);
      usbredirparser_send_bulk_packet(c.parser_, id, &r, nullptr, 0);
      return;
    }
    if (c.chip_.CancelOut(id)) {
      c.Log("out " + std::to_string(id) + " cancelled");
      c.out_lengths_.erase(id);
      auto r = BulkReply(FtdiChip::kBulkOut, usb_redir_cancelled, 0);
      usbredirparser_send_bulk_packet(c.parser_, id, &r, nullptr, 0);
    }
  }

  static void DisconnectAck(void* priv) {
    UsbCable& c = Of(priv);
    c.awaiting_ack_ = false;
    c.Log("disconnect acknowledged");
    if (c.present_ && !c.connected_) c.Connect();
  }

  static void FilterRules(void* priv, usbredirfilter_rule* rules, int) {
    (void)priv;
    std::free(rules);
  }
};

UsbCable::UsbCable(UsbCableOptions options)
    : options_(std::move(options)), chip_(options_.serial, options_.chip_buffer) {
  if (pipe(wake_) != 0) throw SysError("pipe");
  for (int fd : wake_) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

UsbCable::~UsbCable() {
  if (parser_) usbredirparser_destroy(parser_);
  if (fd_ >= 0) close(fd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

Micros UsbCable::Now() const { return clock_.Now(); }

void UsbCable::After(Micros delay, std::function<void()> fn) { clock_.After(delay, std::move(fn)); }

void UsbCable::Wake() {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
}

void UsbCable::Log(const std::string& text) {
  if (!options_.log) return;
  std::fprintf(options_.log, "%.6f %s\n", static_cast<double>(Now().count()) / 1e6, text.c_str());
}

void UsbCable::News(const std::string& text) {
  Log(text);
  if (on_news_) on_news_(text);
}

void UsbCable::Start() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (options_.socket.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + options_.socket);
  std::memcpy(addr.sun_path, options_.socket.c_str(), options_.socket.size() + 1);
  // The virtual machine may still be starting: its socket appears soon.
  for (int attempt = 0;; ++attempt) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw SysError("socket");
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (attempt >= 300 || (err != ENOENT && err != ECONNREFUSED)) {
      errno = err;
      throw SysError("connect " + options_.socket);
    }
    usleep(100'000);
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);

  parser_ = usbredirparser_create();
  if (!parser_) throw std::runtime_error("usbredirparser_create failed");
  parser_->priv = this;
  parser_->log_func = &Callbacks::Log;
  parser_->read_func = &Callbacks::Read;
  parser_->write_func = &Callbacks::Write;
  parser_->hello_func = &Callbacks::Hello;
  parser_->reset_func = &Callbacks::Reset;
  parser_->set_configuration_func = &Callbacks::SetConfiguration;
  parser_->get_configuration_func = &Callbacks::GetConfiguration;
  parser_->set_alt_setting_func = &Callbacks::SetAltSetting;
  parser_->get_alt_setting_func = &Callbacks::GetAltSetting;
  parser_->control_packet_func = &Callbacks::Control;
  parser_->bulk_packet_func = &Callbacks::Bulk;
  parser_->cancel_data_packet_func = &Callbacks::Cancel;
  parser_->device_disconnect_ack_func = &Callbacks::DisconnectAck;
  parser_->filter_filter_func = &Callbacks::FilterRules;
  // QEMU's xHCI wants 64-bit ids, 32-bit bulk lengths and the endpoints'
  // packet sizes from the side that has the device.
  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  usbredirparser_init(parser_, "ta-sim", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
  News("attached to " + options_.socket + " as FT232R, serial number " + options_.serial);
}

void UsbCable::Connect() {
  if (!hello_ || connected_ || awaiting_ack_) return;
  chip_.PowerOn(Now());
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  interfaces.interface_class[0] = 0xff;
  interfaces.interface_subclass[0] = 0xff;
  interfaces.interface_protocol[0] = 0xff;
  usbredirparser_send_interface_info(parser_, &interfaces);

  // Endpoints by index: OUT n at n, IN n at 16 + n; the rest invalid.
  usb_redir_ep_info_header eps{};
  std::fill(std::begin(eps.type), std::end(eps.type), static_cast<std::uint8_t>(usb_redir_type_invalid));
  eps.type[0] = eps.type[16] = usb_redir_type_control;
  eps.max_packet_size[0] = eps.max_packet_size[16] = 8;
  eps.type[2] = usb_redir_type_bulk;
  eps.max_packet_size[2] = FtdiChip::kMaxPacket;
  eps.type[17] = usb_redir_type_bulk;
  eps.max_packet_size[17] = FtdiChip::kMaxPacket;
  usbredirparser_send_ep_info(parser_, &eps);

  usb_redir_device_connect_header dev{};
  dev.speed = usb_redir_speed_full;
  dev.device_class = 0;
  dev.vendor_id = FtdiChip::kVendor;
  dev.product_id = FtdiChip::kProduct;
  dev.device_version_bcd = FtdiChip::kBcdDevice;
  usbredirparser_send_device_connect(parser_, &dev);
  connected_ = true;
  News("plugged in: serial number " + options_.serial);
}

void UsbCable::Disconnect() {
  if (!connected_) return;
  usbredirparser_send_device_disconnect(parser_);
  connected_ = false;
  awaiting_ack_ = usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
  // The guest counts whatever was under way as lost with the device.
  in_.clear();
  out_lengths_.clear();
  chip_.PowerOn(Now());
  if (host_dtr_ && model_) model_->HostClosed();
  host_dtr_ = false;
  News("pulled out: serial number " + options_.serial);
}

void UsbCable::Send(std::string_view bytes) {
  if (!connected_ || bytes.empty()) return;
  chip_.FromTa(SpeedMismatch() ? Noise(bytes.size()) : std::string(bytes), Now());
}

void UsbCable::SetModemLines(unsigned lines) { chip_.SetTaLines(lines, Now()); }

void UsbCable::SetPresent(bool present) {
  present_ = present;
  if (!parser_) return;
  if (present) Connect();
  else Disconnect();
}

bool UsbCable::SpeedMismatch() const {
  // Within 3 %, as UARTs are; the FTDI divisors for 115200 give 115385.
  const int host = chip_.Settings().baud;
  return std::abs(host - options_.ta_baud) * 100 > options_.ta_baud * 3;
}

void UsbCable::Service() {
  if (!connected_) return;
  const Micros now = Now();
  chip_.Advance(now);
  for (const std::string& note : chip_.TakeNotes()) Log(note);

  const bool dtr = chip_.Settings().dtr;
  if (dtr != host_dtr_ && model_) {
    host_dtr_ = dtr;
    if (dtr) model_->HostOpened();
    else model_->HostClosed();
  }

  for (std::uint64_t id : chip_.TakeCompletedOut()) {
    const auto it = out_lengths_.find(id);
    if (it == out_lengths_.end()) continue;
    auto r = BulkReply(FtdiChip::kBulkOut, usb_redir_success, it->second);
    usbredirparser_send_bulk_packet(parser_, id, &r, nullptr, 0);
    out_lengths_.erase(it);
    Log("out " + std::to_string(id) + " done");
  }

  if (std::string bytes = chip_.TakeToTa(); !bytes.empty() && model_) {
    if (SpeedMismatch() && !mismatch_told_) {
      mismatch_told_ = true;
      News("the host sends at " + std::to_string(chip_.Settings().baud) + " bit/s; the TA listens at " +
           std::to_string(options_.ta_baud));
    }
    model_->Receive(bytes);
    if (!connected_) return;  // the TA went away on what it heard
  }

  while (!in_.empty()) {
    std::optional<std::string> reply = chip_.In(in_.front().max_len, now);
    if (!reply) break;
    auto r = BulkReply(FtdiChip::kBulkIn, usb_redir_success, reply->size());
    usbredirparser_send_bulk_packet(parser_, in_.front().id, &r, reinterpret_cast<std::uint8_t*>(reply->data()),
                                    static_cast<int>(reply->size()));
    if (reply->size() > 2) Log("in " + std::to_string(reply->size() - 2) + " bytes");
    in_.pop_front();
  }
}

void UsbCable::Flush() {
  if (parser_ && !closed_ && usbredirparser_has_data_to_write(parser_)) usbredirparser_do_write(parser_);
}

void UsbCable::Run(TaModel& model, const volatile std::sig_atomic_t& stop) {
  model_ = &model;
  while (!stop && !closed_) {
    clock_.RunDue(stop);
    Service();
    Flush();
    if (stop || closed_) break;

    const Micros now = Now();
    std::optional<Micros> next;
    auto sooner = [&](std::optional<Micros> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    sooner(clock_.NextDue());
    if (connected_) {
      sooner(chip_.NextLineEvent(now));
      if (!in_.empty()) sooner(chip_.NextIn(now));
    }
    timespec timeout{};
    timespec* wait = nullptr;
    if (next) {
      const Micros d = std::max(Micros(0), *next - now);
      timeout.tv_sec = static_cast<time_t>(d.count() / 1'000'000);
      timeout.tv_nsec = static_cast<long>(d.count() % 1'000'000) * 1000;
      wait = &timeout;
    }
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    if (usbredirparser_has_data_to_write(parser_)) fds[1].events |= POLLOUT;
    const int r = ppoll(fds, 2, wait, nullptr);
    if (r < 0 && errno != EINTR) throw SysError("ppoll");
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error) closed_ = true;
    }
    if (fds[1].revents & POLLOUT) Flush();
  }
  if (closed_) News("the virtual machine closed the connection");
  model_ = nullptr;
}

}  // namespace tav::sim
