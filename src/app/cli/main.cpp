// ta-verup-cli: the update utility in a terminal.
#include "app/cli/cli_main.h"

int main(int argc, char** argv) { return tav::cli::Main(argc, argv); }
