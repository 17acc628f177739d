#include "os/win32/port_list_win32.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <type_traits>

#include "os/port_identity.h"
#include "os/win32/win32_device.h"
#include "os/win32/win32_text.h"

namespace tav {
namespace {

// The Ports device class (COM and LPT): {4D36E978-E325-11CE-BFC1-08002BE10318}.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// SetupAPI, loaded when the names are asked for: a Windows without it (or
// a stand-in) still lists the ports, without their names; the programs'
// imports stay those of every Windows.
struct SetupApi {
  HMODULE dll = nullptr;
  decltype(&SetupDiGetClassDevsW) GetClassDevs = nullptr;
  decltype(&SetupDiEnumDeviceInfo) EnumDeviceInfo = nullptr;
  decltype(&SetupDiOpenDevRegKey) OpenDevRegKey = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyW) GetDeviceRegistryProperty = nullptr;
  decltype(&SetupDiGetDeviceInstanceIdW) GetDeviceInstanceId = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList = nullptr;

  // The configuration manager, for the devices above a port; optional.
  HMODULE cfgmgr = nullptr;
  decltype(&CM_Get_Parent) GetParent = nullptr;
  decltype(&CM_Get_Device_IDW) GetDeviceId = nullptr;
  decltype(&CM_Get_DevNode_Registry_PropertyW) GetDevNodeProperty = nullptr;

  SetupApi() {
    dll = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return;
    auto get_from = [](HMODULE from, auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(from, name)));
    };
    auto get = [&](auto& fn, const char* name) { get_from(dll, fn, name); };
    get(GetClassDevs, "SetupDiGetClassDevsW");
    get(EnumDeviceInfo, "SetupDiEnumDeviceInfo");
    get(OpenDevRegKey, "SetupDiOpenDevRegKey");
    get(GetDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW");
    get(GetDeviceInstanceId, "SetupDiGetDeviceInstanceIdW");
    get(DestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
    cfgmgr = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (cfgmgr != nullptr) {
      get_from(cfgmgr, GetParent, "CM_Get_Parent");
      get_from(cfgmgr, GetDeviceId, "CM_Get_Device_IDW");
      get_from(cfgmgr, GetDevNodeProperty, "CM_Get_DevNode_Registry_PropertyW");
    }
  }
  ~SetupApi() {
    if (cfgmgr != nullptr) FreeLibrary(cfgmgr);
    if (dll != nullptr) FreeLibrary(dll);
  }
  bool CanWalkUp() const { return GetParent && GetDeviceId && GetDevNodeProperty; }
  SetupApi(const SetupApi&) = delete;
  SetupApi& operator=(const SetupApi&) = delete;
  bool Usable() const {
    return GetClassDevs && EnumDeviceInfo && OpenDevRegKey && GetDeviceRegistryProperty && GetDeviceInstanceId &&
           DestroyDeviceInfoList;
  }
};

std::wstring DeviceProperty(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  wchar_t buffer[512];
  DWORD type = 0;
  if (!api.GetDeviceRegistryProperty(set, &info, property, &type, reinterpret_cast<BYTE*>(buffer),
                                     sizeof buffer - sizeof(wchar_t), nullptr))
    return {};
  buffer[511] = L'\0';
  return buffer;  // the first string of a multi-string
}

// Where a device hangs: its own location path, or that of the nearest
// device above it that has one (a port of FTDI's bus driver has none; its
// USB device, or the USB interface of a multi-port chip, has), and the
// serial number on the way where its own instance ID tells none.
void PlaceOf(const SetupApi& api, DEVINST devinst, std::wstring own_location, PortDeviceFacts& facts) {
  constexpr int kLevelsUp = 4;
  for (int level = 0; level <= kLevelsUp; ++level) {
    if (!own_location.empty()) {
      facts.location = WideToUtf8(own_location);
      return;
    }
    if (!api.CanWalkUp()) return;
    DEVINST parent = 0;
    if (api.GetParent(&parent, devinst, 0) != CR_SUCCESS) return;
    devinst = parent;
    wchar_t id[256] = {};
    if (facts.serial.empty() && api.GetDeviceId(devinst, id, 255, 0) == CR_SUCCESS) facts.serial = SerialFromInstanceId(id);
    wchar_t paths[512] = {};
    ULONG type = 0;
    ULONG size = sizeof paths - 2 * sizeof(wchar_t);
    if (api.GetDevNodeProperty(devinst, CM_DRP_LOCATION_PATHS, &type, paths, &size, 0) == CR_SUCCESS) own_location = paths;
  }
}

}  // namespace

std::map<std::wstring, PortDeviceFacts> SetupApiPortFacts() {
  std::map<std::wstring, PortDeviceFacts> found;
  const SetupApi api;
  if (!api.Usable()) return found;
  const HDEVINFO set = api.GetClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; api.EnumDeviceInfo(set, i, &info); ++i) {
    const HKEY key = api.OpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    PortDeviceFacts facts;
    facts.friendly_name = WideToUtf8(DeviceProperty(api, set, info, SPDRP_FRIENDLYNAME));
    UsbIdsFromHardwareId(DeviceProperty(api, set, info, SPDRP_HARDWAREID), facts.vendor, facts.product);
    wchar_t instance[256] = {};
    if (api.GetDeviceInstanceId(set, &info, instance, 255, nullptr)) {
      facts.instance_id = WideToUtf8(instance);
      if (!facts.vendor.empty()) facts.serial = SerialFromInstanceId(instance);
    }
    // Only a USB device is followed by where it hangs; any other port by
    // its name.
    if (!facts.vendor.empty()) PlaceOf(api, info.DevInst, DeviceProperty(api, set, info, SPDRP_LOCATION_PATHS), facts);
    found[name] = facts;
  }
  api.DestroyDeviceInfoList(set);
  return found;
}

namespace {

std::wstring Upper(std::wstring s) {
  for (auto& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return s;
}

}  // namespace

void UsbIdsFromHardwareId(const std::wstring& hardware_id, std::string& vendor, std::string& product) {
  vendor.clear();
  product.clear();
  const std::wstring id = Upper(hardware_id);
  auto four_hex = [&id](const wchar_t* tag) -> std::string {
    const auto at = id.find(tag);
    if (at == std::wstring::npos) return {};
    const std::size_t from = at + 4;
    if (from + 4 > id.size()) return {};
    std::string hex;
    for (std::size_t i = from; i < from + 4; ++i) {
      const wchar_t c = id[i];
      if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return {};
      hex += static_cast<char>(c >= L'A' ? c - L'A' + 'a' : c);
    }
    return hex;
  };
  vendor = four_hex(L"VID_");
  product = four_hex(L"PID_");
  if (vendor.empty() || product.empty()) vendor.clear(), product.clear();
}

std::string SerialFromInstanceId(const std::wstring& instance_id) {
  const auto first = instance_id.find(L'\\');
  const auto last = instance_id.rfind(L'\\');
  if (first == std::wstring::npos || last == first) return {};
  const std::wstring bus = Upper(instance_id.substr(0, first));
  if (bus == L"FTDIBUS") {
    // VID_0403+PID_6001+A12345A: the serial number, with the chip's port letter.
    const std::wstring ids = instance_id.substr(first + 1, last - first - 1);
    const auto plus = ids.find(L'+', ids.find(L'+') + 1);
    if (ids.find(L'+') == std::wstring::npos || plus == std::wstring::npos) return {};
    return WideToUtf8(ids.substr(plus + 1));
  }
  const std::wstring tail = instance_id.substr(last + 1);
  if (bus != L"USB" || tail.empty() || tail.find(L'&') != std::wstring::npos) return {};
  return WideToUtf8(tail);
}

bool PortOpensDevice(const std::string& port, const std::string& device) {
  const std::optional<std::wstring> opens = Win32PortDevice(port);
  return opens && Upper(*opens) == Upper(Utf8ToWide(device));
}

std::vector<PortInfo> ListPortsUnder(HKEY root, const std::wstring& subkey, bool friendly_names) {
  return ListPortsUnder(root, subkey, friendly_names ? PortFactsSource(SetupApiPortFacts) : PortFactsSource());
}

std::vector<PortInfo> ListPortsUnder(HKEY root, const std::wstring& subkey, const PortFactsSource& facts) {
  std::vector<PortInfo> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
  const std::map<std::wstring, PortDeviceFacts> devices = facts ? facts() : std::map<std::wstring, PortDeviceFacts>{};
  for (DWORD i = 0;; ++i) {
    wchar_t value_name[256];
    DWORD name_size = 256;
    wchar_t data[256] = {};
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, i, value_name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size / sizeof(wchar_t)] = L'\0';
    const std::wstring port_name = data;
    if (port_name.empty()) continue;
    PortInfo port;
    port.name = WideToUtf8(port_name);
    port.device = "\\\\.\\" + port.name;
    if (const auto d = devices.find(port_name); d != devices.end()) {
      port.description = d->second.friendly_name;
      port.usb_vendor = d->second.vendor;
      port.usb_product = d->second.product;
      port.serial_number = d->second.serial;
      port.location = d->second.location;
      port.instance_id = d->second.instance_id;
    }
    if (port.description.empty()) port.description = WideToUtf8(std::wstring(value_name, name_size));
    // One row per port, whichever drivers published it.
    if (std::none_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.name == port.name; }))
      ports.push_back(std::move(port));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return PortNameLess(a.name, b.name); });
  return ports;
}

std::vector<PortInfo> PortsBeyondComNames(const std::vector<PortInfo>& ports) {
  std::vector<PortInfo> beyond;
  for (const PortInfo& p : ports) {
    const std::wstring name = Upper(Utf8ToWide(p.name));
    const bool one_to_nine = name.size() == 4 && name.compare(0, 3, L"COM") == 0 && name[3] >= L'1' && name[3] <= L'9';
    if (!one_to_nine) beyond.push_back(p);
  }
  return beyond;
}

std::vector<PortInfo> ListPorts() { return ListPortsUnder(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", true); }

PortDirectory& SystemPortDirectory() {
  static ListedPortDirectory directory(ListPorts, PortOpensDevice);
  return directory;
}

}  // namespace tav
