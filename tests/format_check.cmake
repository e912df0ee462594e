# Fails when a C++ file of the tree is not in the layout .clang-format sets, naming each one:
#   cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -P tests/format_check.cmake
# The folders of the project's own sources; build trees are not among them.
set(sources)
foreach(folder module watchlist fetch platform host tools tests bench fuzz)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.h)
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "/corpus/")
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
