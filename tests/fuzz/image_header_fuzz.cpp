// The image header read: any file, of any size up to past what the
// transfer header can announce (sparse files), is either refused with the
// file closed and the fields untouched, or taken with exactly the values
// its bytes give; an image taken is found unchanged until it is written
// over, and its texts convert to valid UTF-8 for the window.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/image_header.h"
#include "procedure/update_state.h"
#include "sim/image_maker.h"

namespace tav::fuzz {
namespace {

struct Script {
  std::string bytes;       // the file's first bytes
  int grow = 0;            // 0: the file is `bytes`; else a size from kSizes (sparse)
  std::int64_t size = 0;   // with grow = kSizes.size(): this size
  int change = 0;          // after a header that was taken: 0 nothing, 1 a header byte,
                           // 2 one byte more, 3 one byte less, 4 the file removed
  int at = 0;              // the header byte changed
  std::uint8_t xor_with = 1;
};

// Sizes at the edges of what the header read takes.
constexpr std::int64_t kSizes[] = {
    kImageHeaderSize + kImageTrailerSize - 1,
    kImageHeaderSize + kImageTrailerSize,
    0x7FFFFFFFLL,
    0x80000000LL,
    0x80000000LL + kImageHeaderSize + kImageTrailerSize,
    0xFFFFFFFFLL,
    kImageMaxPayload + kImageHeaderSize - 1,
    kImageMaxPayload + kImageHeaderSize,
    kImageMaxPayload + kImageHeaderSize + 1,
    0x100000000LL + kImageHeaderSize + kImageTrailerSize,
    kImageHeaderSize + kImageTrailerSize + 1,  // the smallest image that announces a program
};
constexpr int kSizeCount = static_cast<int>(std::size(kSizes));

template <typename A>
void Visit(A& a, Script& s) {
  a.Str(s.bytes, 400);
  a.Int(s.grow, 0, kSizeCount + 1);
  a.Int(s.size, std::int64_t{0}, std::int64_t{1} << 34);
  a.Int(s.change, 0, 4);
  a.Int(s.at, 0, kImageHeaderSize - 1);
  a.Int(s.xor_with, std::uint8_t{1}, std::uint8_t{255});
}

// In memory where the system has such a folder: thousands of files a second.
std::string ImagePath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (!tmp && ::access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
  return dir + "/tav-fuzz-image-" + std::to_string(getpid());
}

std::string g_path;

void WriteFile(const std::string& bytes, std::int64_t size) {
  const int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  if (size >= 0) FUZZ_CHECK(::ftruncate(fd, size) == 0);
  ::close(fd);
}

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;
    if (c < 0x80) more = 0;
    else if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if ((c & 0xF0) == 0xE0) more = 2;
    else if (c >= 0xF0 && c <= 0xF4) more = 3;
    else return false;
    if (i + more >= s.size() && more > 0) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

int HexValue(std::uint8_t c) { return c >= 'a' ? c - 87 : c >= 'A' ? c - 55 : c - 48; }

void Run(const Script& s) {
  std::int64_t n = static_cast<std::int64_t>(s.bytes.size());
  if (s.grow > 0) n = s.grow <= kSizeCount ? kSizes[s.grow - 1] : s.size;
  WriteFile(s.bytes, s.grow > 0 ? n : -1);

  UpdateState st;
  st.Bpg_filename = g_path;
  // What an earlier run left: a refused image must not touch it.
  st.Bpg_ver = "9.99";
  st.Bpg_id = "OLD";
  std::memset(st.Bpg_sadr, 0x5A, 4);
  std::memset(st.Bpg_filesize, 0x5B, 4);
  st.Bpg_checked.file_size = 12345;
  std::memset(st.Bpg_checked.bytes, 0x5C, sizeof st.Bpg_checked.bytes);

  bool taken = true;
  std::string refusal;
  try {
    ReadImageHeader(st);
  } catch (const EInOutError& e) {
    taken = false;
    refusal = e.what();
  }
  const std::int64_t payload = n - kImageHeaderSize;
  FUZZ_CHECK(st.Send_cnt == payload && st.Bpg_size == payload);
  FUZZ_CHECK(st.GuardsIntact());

  if (!taken) {
    FUZZ_CHECK(!st.Bpg_file.IsOpen());
    // No payload beyond the trailer announces nothing to load.
    if (payload <= kImageTrailerSize) FUZZ_CHECK(refusal == kTextReadPastEnd);
    else FUZZ_CHECK(payload > kImageMaxPayload && refusal == kTextImageTooLarge);
    FUZZ_CHECK(st.Bpg_ver == "9.99" && st.Bpg_id == "OLD" && st.Bpg_checked.file_size == 12345);
    for (int i = 0; i < 4; ++i) FUZZ_CHECK(st.Bpg_sadr[i] == 0x5A && st.Bpg_filesize[i] == 0x5B);
    for (std::uint8_t b : st.Bpg_checked.bytes) FUZZ_CHECK(b == 0x5C);
    return;
  }

  // Taken: exactly the values the header's bytes and the size give.
  FUZZ_CHECK(payload > kImageTrailerSize && payload <= kImageMaxPayload);
  FUZZ_CHECK(st.Bpg_file.IsOpen());
  FUZZ_CHECK(st.Bpg_checked.file_size == n);
  std::string h = s.bytes.substr(0, kImageHeaderSize);
  h.resize(kImageHeaderSize, '\0');  // a sparse file reads zeros
  FUZZ_CHECK(std::memcmp(st.Bpg_checked.bytes, h.data(), kImageHeaderSize) == 0);
  const std::string text = h.substr(0, h.find('\0'));
  FUZZ_CHECK(st.Bpg_ver == text.substr(0, 4));
  FUZZ_CHECK(st.Bpg_id == (text.size() > 5 ? text.substr(5, 11) : std::string()));
  FUZZ_CHECK(st.Bpg_ver.size() <= 4 && st.Bpg_id.size() <= 11);
  for (int i = 0; i < 4; ++i) {
    const int v = 16 * HexValue(static_cast<std::uint8_t>(h[16 + 2 * i])) + HexValue(static_cast<std::uint8_t>(h[17 + 2 * i]));
    FUZZ_CHECK(st.Bpg_sadr[i] == static_cast<std::uint8_t>(v & 0xFF));
  }
  const auto announced = static_cast<std::uint64_t>(payload - kImageTrailerSize);
  FUZZ_CHECK(announced <= 0xFFFFFFFFull);
  for (int i = 0; i < 4; ++i) FUZZ_CHECK(st.Bpg_filesize[i] == static_cast<std::uint8_t>(announced >> (8 * (3 - i))));
  FUZZ_CHECK(ValidUtf8(AnsiToUtf8(st.Bpg_ver)));
  FUZZ_CHECK(ValidUtf8(AnsiToUtf8(st.Bpg_id)));
  FUZZ_CHECK(TransferTime(payload, 38400) >= TransferTime(payload, 115200));

  // The transfer's check: unchanged until the file is written over in place.
  st.Bpg_file.Close();  // opened again by name, as after a cancel
  if (s.change == 4) {
    // Kept open from the header read, a removed file is still the one checked.
    st.Bpg_file.Open(g_path);
    ::unlink(g_path.c_str());
    FUZZ_CHECK(ImageAsChecked(st));
  } else {
    bool same = true;
    if (s.change == 1) {
      std::string changed = h;
      changed[static_cast<std::size_t>(s.at)] = static_cast<char>(changed[static_cast<std::size_t>(s.at)] ^ s.xor_with);
      const int fd = ::open(g_path.c_str(), O_WRONLY | O_CLOEXEC);
      FUZZ_CHECK(fd >= 0);
      FUZZ_CHECK(::pwrite(fd, changed.data(), changed.size(), 0) == static_cast<ssize_t>(changed.size()));
      ::close(fd);
      same = false;
    } else if (s.change == 2 || s.change == 3) {
      FUZZ_CHECK(::truncate(g_path.c_str(), s.change == 2 ? n + 1 : n - 1) == 0);
      same = false;
    }
    FUZZ_CHECK(ImageAsChecked(st) == same);
  }
  if (st.Bpg_file.IsOpen()) {
    // Positioned at the payload: the next byte read is the 25th of the file.
    std::uint8_t b = 0;
    FUZZ_CHECK(st.Bpg_file.Read(&b, 1) == 1);
    const char expected = s.bytes.size() > kImageHeaderSize ? s.bytes[kImageHeaderSize] : '\0';
    FUZZ_CHECK(b == static_cast<std::uint8_t>(expected));
  }
  st.Bpg_file.Close();
}

std::vector<std::pair<std::string, Script>> Seeds() {
  auto image = [](const sim::ImageSpec& image_spec) {
    Script s;
    s.bytes = sim::MakeImage(image_spec).substr(0, 60);
    s.grow = 0;
    return s;
  };
  std::vector<std::pair<std::string, Script>> seeds;
  sim::ImageSpec plain;
  plain.payload_size = 36;
  seeds.emplace_back("rm620", image(plain));
  sim::ImageSpec blanks = plain;
  blanks.id_pad = ' ';
  seeds.emplace_back("id-blank-padded", image(blanks));
  sim::ImageSpec lower = plain;
  lower.address = "0001a000";
  seeds.emplace_back("address-lower-case", image(lower));
  sim::ImageSpec odd = plain;
  odd.address = "G 0x-~zZ";
  seeds.emplace_back("address-not-hex", image(odd));
  sim::ImageSpec shortver = plain;
  shortver.version = "1.";
  seeds.emplace_back("version-ends-early", image(shortver));
  sim::ImageSpec rm650 = plain;
  rm650.id = "RM650";
  rm650.version = "2.0a";
  seeds.emplace_back("rm650-letter-version", image(rm650));
  sim::ImageSpec jp = plain;
  jp.id = "\x83\x65\x83\x58\x83\x67";  // 8-bit text in the ANSI code page
  seeds.emplace_back("id-cp932", image(jp));
  sim::ImageSpec tiny = plain;
  tiny.payload_size = 4;
  tiny.stamp = false;
  seeds.emplace_back("payload-4", image(tiny));
  sim::ImageSpec smallest = plain;
  smallest.payload_size = 5;
  smallest.stamp = false;
  seeds.emplace_back("payload-5", image(smallest));
  sim::ImageSpec empty = plain;
  empty.payload_size = 0;
  empty.stamp = false;
  seeds.emplace_back("payload-0", image(empty));
  Script short_file;
  short_file.bytes = "1.23 RM620";
  seeds.emplace_back("shorter-than-header", short_file);
  for (int g = 1; g <= kSizeCount; ++g) {
    Script big = image(plain);
    big.grow = g;
    seeds.emplace_back("size-" + std::to_string(kSizes[g - 1]), big);
  }
  Script changed = image(plain);
  changed.change = 1;
  changed.at = 3;
  changed.xor_with = 2;
  seeds.emplace_back("written-over", changed);
  Script longer = image(plain);
  longer.change = 2;
  seeds.emplace_back("grown", longer);
  Script removed = image(plain);
  removed.change = 4;
  seeds.emplace_back("removed", removed);
  return seeds;
}

}  // namespace
}  // namespace tav::fuzz

TAV_FUZZ_TARGET([] {
  tav::fuzz::g_path = tav::fuzz::ImagePath();
  std::atexit([] { ::unlink(tav::fuzz::g_path.c_str()); });
})
