#include "os/win32/port_list_win32.h"

#include <setupapi.h>

#include <algorithm>
#include <map>
#include <type_traits>

#include "os/win32/win32_text.h"

namespace tav {
namespace {

// The Ports device class (COM and LPT): {4D36E978-E325-11CE-BFC1-08002BE10318}.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct DeviceFacts {
  std::string friendly_name;
  std::string vendor, product, serial;
};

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

  SetupApi() {
    dll = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return;
    auto get = [this](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    };
    get(GetClassDevs, "SetupDiGetClassDevsW");
    get(EnumDeviceInfo, "SetupDiEnumDeviceInfo");
    get(OpenDevRegKey, "SetupDiOpenDevRegKey");
    get(GetDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW");
    get(GetDeviceInstanceId, "SetupDiGetDeviceInstanceIdW");
    get(DestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
  }
  ~SetupApi() {
    if (dll != nullptr) FreeLibrary(dll);
  }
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

// What SetupAPI knows of each present port, by its name ("COM12").
std::map<std::wstring, DeviceFacts> PortsDevices() {
  std::map<std::wstring, DeviceFacts> found;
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
    DeviceFacts facts;
    facts.friendly_name = WideToUtf8(DeviceProperty(api, set, info, SPDRP_FRIENDLYNAME));
    UsbIdsFromHardwareId(DeviceProperty(api, set, info, SPDRP_HARDWAREID), facts.vendor, facts.product);
    // A USB device's instance ID ends in its serial number
    // ("USB\VID_0403&PID_6001\A12345"); one made up by Windows holds "&".
    wchar_t instance[256] = {};
    if (!facts.vendor.empty() && api.GetDeviceInstanceId(set, &info, instance, 255, nullptr)) {
      const std::wstring id = instance;
      const auto slash = id.rfind(L'\\');
      if (slash != std::wstring::npos && id.find(L'&', slash) == std::wstring::npos) facts.serial = WideToUtf8(id.substr(slash + 1));
    }
    found[name] = facts;
  }
  api.DestroyDeviceInfoList(set);
  return found;
}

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

std::vector<PortInfo> ListPortsUnder(HKEY root, const std::wstring& subkey, bool friendly_names) {
  std::vector<PortInfo> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
  const std::map<std::wstring, DeviceFacts> devices = friendly_names ? PortsDevices() : std::map<std::wstring, DeviceFacts>{};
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

}  // namespace tav
