# The form of the list's built-in location, host[:port]/path with no scheme, or after
# "https://" for a build that fetches the list over TLS, checked in one place: the configure step refuses a WATCHLIST_URL of another form, and scripts/release.sh
# runs this file as a script for its LOCATION.
#
#   include(cmake/list_location.cmake)
#   watchlist_location_problem(LOCATION OUT)   OUT: why LOCATION is refused, or empty
#
#   WATCHLIST_LOCATION=... cmake -P cmake/list_location.cmake
#                          prints why the location is refused on standard error, or nothing
#                          (from the environment: a -D value loses its trailing blanks)
#   cmake -D FORM=ON -P cmake/list_location.cmake
#                          prints the form, with examples, on standard error

set(WATCHLIST_LOCATION_FORM
    "a location is host[:port]/path with no scheme, e.g. lists.example.org/Watchlist/names.txt or 127.0.0.1:18080/Watchlist/names.txt, or the same after https:// for a list fetched over TLS, e.g. https://lists.example.org/Watchlist/names.txt")

# The module writes the location into its request as it stands and reads host, port and
# path from it by this form alone: whatever it could not read so, or could not send as one
# request line, is refused here rather than found by the first failed refresh.
function(watchlist_location_problem location out)
  # https:// alone, as written, puts the module on TLS; the rest of the form is the same.
  # (Once: REGEX REPLACE would take every "https://" at the start in turn.)
  string(FIND "${location}" "https://" scheme)
  if(scheme EQUAL 0)
    string(SUBSTRING "${location}" 8 -1 location)
  endif()
  # The bytes 1 to 31 and 127: CMake's regular expressions have no escape for them.
  set(codes)
  foreach(code RANGE 1 31)
    list(APPEND codes ${code})
  endforeach()
  string(ASCII ${codes} 127 controls)
  set(problem "")
  string(LENGTH "${location}" length)
  if(length EQUAL 0)
    set(problem "the location is empty")
  elseif(location MATCHES "[ ${controls}]")
    set(problem "the location holds a space or a control byte")
  elseif(location MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://")
    set(problem "the location has a scheme; give it without")
  elseif(location MATCHES "[\"\\\\]")
    set(problem "the location holds a quote or a backslash")
  elseif(location MATCHES ";")
    # A list separator to CMake: the build would carry only the part before it.
    set(problem "the location holds a semicolon")
  elseif(NOT location MATCHES "/")
    set(problem "the location has no path")
  else()
    string(FIND "${location}" "/" slash)
    string(SUBSTRING "${location}" 0 ${slash} authority)
    string(SUBSTRING "${location}" ${slash} -1 path)
    string(FIND "${authority}" ":" colon)
    if(colon EQUAL -1)
      set(host "${authority}")
      set(port "")
    else()
      string(SUBSTRING "${authority}" 0 ${colon} host)
      math(EXPR after "${colon} + 1")
      string(SUBSTRING "${authority}" ${after} -1 port)
    endif()
    if(path STREQUAL "/")
      set(problem "the location has no path after the host")
    elseif(host STREQUAL "")
      set(problem "the location has an empty host")
    elseif(NOT host MATCHES "^[A-Za-z0-9_.-]+$")
      set(problem "the host holds characters no host name has")
    elseif(NOT colon EQUAL -1)
      if(NOT port MATCHES "^[0-9]([0-9]?[0-9]?[0-9]?[0-9]?)$")
        set(problem "the port is not a number from 1 to 65535")
      elseif(port LESS 1 OR port GREATER 65535)
        set(problem "the port is not a number from 1 to 65535")
      endif()
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND FORM)
  message(NOTICE "${WATCHLIST_LOCATION_FORM}")
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  watchlist_location_problem("$ENV{WATCHLIST_LOCATION}" problem)
  if(NOT problem STREQUAL "")
    message(NOTICE "${problem}")
  endif()
endif()
