// <windows.h> without its MessageBox macro, which would rename the
// application's own MessageBox to MessageBoxW in every file after it.
#pragma once

#include <windows.h>

#ifdef MessageBox
#undef MessageBox
#endif
