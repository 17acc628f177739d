# Cross-compiling for 32-bit Windows (Windows 10 on the 32-bit PCs still
# found beside old equipment), as mingw-w64.cmake does for 64-bit.
set(TAV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
