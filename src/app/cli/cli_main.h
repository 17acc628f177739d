// The whole terminal program, for main().
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/cli/args.h"

namespace tav::cli {

// Parses the arguments (without the program's name) and runs; returns the
// exit status. Help, version and usage errors go to `out` and `err`.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs one update with parsed options on the real terminal and port; one
// per system (posix_main.cpp, win32_main.cpp).
int RunUpdate(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tav::cli
