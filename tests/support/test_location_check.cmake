# Checks that the product's module and programs never read WATCHLIST_TEST_LOCATION (or the
# VARIABLE given, such as WATCHLIST_TEST_TLS_ROOT): the variable's name is in no file of
# ABSENT. The test builds that read it (PRESENT) must hold the name, so the search is shown
# to find it where it is.
# Run with -DABSENT=<files> -DPRESENT=<files>, each list joined with "|".
set(variable WATCHLIST_TEST_LOCATION)
if(VARIABLE)
  set(variable ${VARIABLE})
endif()
string(REPLACE "|" ";" absent "${ABSENT}")
string(REPLACE "|" ";" present "${PRESENT}")

set(problems "")
foreach(file ${absent} ${present})
  if(NOT EXISTS "${file}")
    string(APPEND problems "\n  ${file}: missing")
    continue()
  endif()
  file(STRINGS "${file}" found REGEX "${variable}")
  list(FIND present "${file}" index)
  if(index EQUAL -1 AND found)
    string(APPEND problems "\n  ${file}: a product file that reads ${variable}")
  elseif(NOT index EQUAL -1 AND NOT found)
    string(APPEND problems "\n  ${file}: a test build without ${variable}: the search misses it")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "the test location where it does not belong:${problems}")
endif()
list(LENGTH absent absent_count)
message(STATUS "${variable} in none of the ${absent_count} product files, in each test build")
