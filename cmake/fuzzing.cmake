# The fuzz preset's coverage instrumentation: every target of the project is compiled with
# -fsanitize=fuzzer-no-link, so libFuzzer sees the module's code it calls, not only the
# fuzz programs (which link libFuzzer itself with -fsanitize=fuzzer, fuzz/CMakeLists.txt).
if(WATCHLIST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "WATCHLIST_FUZZ needs clang with libFuzzer (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
  # The module and the stand-in host each declare the table's functions and the handlers
  # with a VM handle of their own type (as a real host and a loaded module do), so a call
  # across them is one through another pointer type: clang's check of that (which gcc, as
  # in the asan preset, does not make) would stop at every call between the two.
  add_compile_options(-fno-sanitize=function)
endif()
