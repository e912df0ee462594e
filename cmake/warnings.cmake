# Warnings of the project's own code: watchlist_target_warnings(<target>) turns them on
# for one target, so that third-party code built here (GoogleTest, Google Benchmark) keeps
# its own flags. With WATCHLIST_WERROR they are errors, in every preset.
option(WATCHLIST_WERROR "Treat the project's warnings as errors" OFF)

set(WATCHLIST_WARNING_OPTIONS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wcast-align -Wformat=2 -Wnull-dereference -Wold-style-cast -Wundef)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND WATCHLIST_WARNING_OPTIONS -Wduplicated-cond -Wlogical-op)
  # GCC 12 finds overlapping copies, where there are none, in the std::string code that -O3
  # inlines under C++20 (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND WATCHLIST_WARNING_OPTIONS -Wno-restrict)
  endif()
endif()
if(WATCHLIST_WERROR)
  list(APPEND WATCHLIST_WARNING_OPTIONS -Werror)
endif()

# Sets the project's warnings on target's own sources (never on what links to it).
function(watchlist_target_warnings target)
  target_compile_options(${target} PRIVATE ${WATCHLIST_WARNING_OPTIONS})
endfunction()
