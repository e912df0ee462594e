# Cross build for 64-bit Windows with mingw-w64; tests run under 64-bit Wine.
set(MINGW_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
