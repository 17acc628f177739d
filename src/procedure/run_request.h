// What a face asks of an update run, and why Start may refuse it: the front
// half of Start, the same for every face.
#pragma once

#include <exception>
#include <string>

#include "os/serial.h"
#include "procedure/run_view.h"

namespace tav {

// Update the TA on `port` at `speed` with the image at `image`.
struct RunRequest {
  std::string image;          // its path; empty when no file is named
  std::string port = "COM1";  // "COM1".."COM9", or a device path
  BaudRate speed = kDefaultBaud;
};

// Start refused before the port was touched: the box it shows (a name
// missing, no file there, or an image that cannot be read), and for the
// last, the read's error itself, which a window hands to its general error
// report.
struct StartRefusal {
  RunBox box;
  std::exception_ptr error;
};

}  // namespace tav
