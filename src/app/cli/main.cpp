// ta-verup-cli: the update utility in a terminal.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/cli_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tav::cli::Main(args, std::cout, std::cerr);
}
