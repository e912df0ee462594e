# Fails when a C++ file of the tree is not in the layout .clang-format sets, naming each one:
#   cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -P tests/format_check.cmake
# Build trees and fuzz corpora hold no source of the project's own and are left out.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h)
list(FILTER sources EXCLUDE REGEX "^(build|dist|Testing)/|/corpus/")
set(unformatted)
foreach(source ${sources})
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${source}
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    list(APPEND unformatted ${source})
  endif()
endforeach()
list(LENGTH sources checked)
if(unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "out of format (clang-format -i FILE puts it right):\n  ${shown}")
endif()
message(STATUS "${checked} files in format")
