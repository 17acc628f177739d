// ta-verup-cli.exe: the update utility in a Windows console. The arguments
// and every text cross the system's edge in UTF-16.
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/cli/cli_main.h"
#include "app/cli/win32_console.h"
#include "app/cli/win32_terminal.h"

int main() {
  const std::vector<std::string> args = tav::cli::CommandLineArguments();
  tav::cli::Win32OutBuf out_buf(STD_OUTPUT_HANDLE);
  tav::cli::Win32OutBuf err_buf(STD_ERROR_HANDLE);
  // JSON is UTF-8 to any reader.
  if (tav::cli::AsksForJson(args)) out_buf.WriteUtf8();
  std::ostream out(&out_buf);
  std::ostream err(&err_buf);
  const int status = tav::cli::Main(args, out, err);
  out.flush();
  err.flush();
  return status;
}
