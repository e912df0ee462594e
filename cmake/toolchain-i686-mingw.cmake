# Cross build for 32-bit Windows with mingw-w64; tests run under Wine.
set(MINGW_PROCESSOR i686)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
