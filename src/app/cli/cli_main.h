// The whole terminal program, for main().
#pragma once

#include "app/cli/args.h"

namespace tav::cli {

// Parses the command line and runs; returns the exit status.
int Main(int argc, char** argv);

// Runs one update with parsed options on the real terminal and port.
int RunUpdate(const Options& options);

}  // namespace tav::cli
