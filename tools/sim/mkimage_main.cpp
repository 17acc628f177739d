// ta-mkimage: writes a test firmware image.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/image_maker.h"

namespace {

const char* kHelp = R"(usage: ta-mkimage [options] FILE

Writes a firmware image: a 24-byte header (version, one free byte, product
ID, load address as eight hex digits) and a payload whose last 4 bytes are
the 32-bit sum of the others (most significant first). The payload begins
with "FWVER" and the version, so that the simulated TA reports that version
after loading it.

  --version V        header bytes 0..3 (default 1.01; shorter: NUL-padded)
  --id ID            product ID, header bytes 5..15 (default RM620)
  --id-pad nul|blank what fills the ID field up (default nul)
  --free-byte C      header byte 4 (default a blank)
  --address HEX8     header bytes 16..23, as written (default 0001A000)
  --payload N        payload bytes after the header (default 1000)
  --size N           whole file size instead (N >= 24)
  --no-stamp         no "FWVER" stamp in the payload
  --bad-sum          the last 4 bytes do not add up
  --seed N           varies the payload's pattern (default 1)
  --help             this text
)";

}  // namespace

int main(int argc, char** argv) {
  tav::sim::ImageSpec image_spec;
  std::string out;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& opt = args[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= args.size()) throw std::invalid_argument(opt + " needs a value");
        return args[++i];
      };
      if (opt == "--help" || opt == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (opt == "--version") image_spec.version = next();
      else if (opt == "--id") image_spec.id = next();
      else if (opt == "--id-pad") {
        const std::string v = next();
        if (v != "nul" && v != "blank") throw std::invalid_argument("--id-pad takes nul or blank");
        image_spec.id_pad = v == "nul" ? '\0' : ' ';
      } else if (opt == "--free-byte") {
        const std::string v = next();
        if (v.size() != 1) throw std::invalid_argument("--free-byte takes one character");
        image_spec.free_byte = v[0];
      } else if (opt == "--address") image_spec.address = next();
      else if (opt == "--payload") image_spec.payload_size = std::stoul(next());
      else if (opt == "--size") {
        const unsigned long n = std::stoul(next());
        if (n < 24) throw std::invalid_argument("--size must be at least 24");
        image_spec.payload_size = n - 24;
      } else if (opt == "--no-stamp") image_spec.stamp = false;
      else if (opt == "--bad-sum") image_spec.good_sum = false;
      else if (opt == "--seed") image_spec.seed = static_cast<std::uint32_t>(std::stoul(next()));
      else if (!opt.empty() && opt[0] == '-') throw std::invalid_argument("unknown option " + opt + " (see --help)");
      else if (out.empty()) out = opt;
      else throw std::invalid_argument("one output file only");
    }
    if (out.empty()) throw std::invalid_argument("no output file (see --help)");
    tav::sim::WriteImage(out, image_spec);
  } catch (const std::exception& e) {
    std::cerr << "ta-mkimage: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
