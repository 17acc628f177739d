// --trace: the byte trace every run's record keeps, on standard error too.
#pragma once

#include "record/trace_device.h"

namespace tav::cli {

using tav::EscapeBytes;
using tav::TraceLine;
using tav::TracingDevice;

}  // namespace tav::cli
