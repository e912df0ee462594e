# Checks that every dependency points down: module -> watchlist -> fetch -> platform, and
# that the stand-in host knows the module only through its exports. Run with
# -DSOURCE_DIR=<tree>; fails naming each include that points the wrong way.
set(rules
  "watchlist:module"
  "fetch:module|watchlist"
  "platform:module|watchlist|fetch"
  "host:module|watchlist|fetch")

set(violations "")
foreach(rule ${rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 directory)
  list(GET parts 1 forbidden)
  file(GLOB sources ${SOURCE_DIR}/${directory}/*.h ${SOURCE_DIR}/${directory}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"(${forbidden})/")
    foreach(include ${includes})
      file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
      string(APPEND violations "\n  ${name}: ${include}")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that point the wrong way:${violations}")
endif()
