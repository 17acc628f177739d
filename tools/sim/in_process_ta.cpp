#include "sim/in_process_ta.h"

namespace tav::sim {

namespace detail {

void VirtualTaLine::SetModemLines(unsigned lines) {
  unsigned signals = 0;
  if (lines & kCts) signals |= tav::csCTS;
  if (lines & kDsr) signals |= tav::csDSR;
  if (lines & kRing) signals |= tav::csRing;
  if (lines & kDcd) signals |= tav::csRLSD;
  device_.SetSignals(signals);
}

}  // namespace detail

InProcessTa::InProcessTa(tav::VirtualLoop& loop, tav::SimSerialDevice& device, TaConfig config)
    : detail::VirtualTaLine(loop, device), TaModel(static_cast<TaLine&>(*this), std::move(config)) {
  device_.SetPeer(this);
  device_.SetPresent(true);
  detail::VirtualTaLine::SetModemLines(ModemLines());
}

InProcessTa::~InProcessTa() {
  // A successor may have taken the device over already.
  if (device_.Peer() == static_cast<tav::SimLinePeer*>(this)) device_.SetPeer(nullptr);
}

void InProcessTa::OnHostOpened(int /*baud*/) { HostOpened(); }
void InProcessTa::OnHostClosed() { HostClosed(); }
void InProcessTa::OnHostBytes(const std::uint8_t* data, std::size_t count) { Receive(data, count); }

}  // namespace tav::sim
