# The 32-bit x86 builds compile for processors with SSE2, as 64-bit ones do by definition: the
# split and the lookup use it (watchlist/sse2.h), and with it in every function a caller of
# theirs needs no mark of its own for them to be compiled into its loop. For Windows, GCC
# then realigns the stack where SSE2 data needs it, since a host may call with 4-byte
# alignment.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-msse2>)
endif()
