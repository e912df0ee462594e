# The words for the trust a TLS build has, in one place: the tools' version line and the
# release archives' README both show them.
#
#   include(cmake/tls_trust.cmake)
#   watchlist_tls_trust(ROOT_FILE OUT)   OUT: "system roots", or "pinned roots from
#                                        <file name> (N certificates)" for a ROOT_FILE
#
#   cmake -D FILE=... -P cmake/tls_trust.cmake
#                         prints the words for FILE (empty: the system's) on standard output

include(${CMAKE_CURRENT_LIST_DIR}/tls_root.cmake)

function(watchlist_tls_trust file out)
  if(file STREQUAL "")
    set(${out} "system roots" PARENT_SCOPE)
    return()
  endif()
  watchlist_tls_root_certificates("${file}" certificates)
  list(LENGTH certificates count)
  set(noun "certificates")
  if(count EQUAL 1)
    set(noun "certificate")
  endif()
  get_filename_component(name "${file}" NAME)
  set(${out} "pinned roots from ${name} (${count} ${noun})" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  watchlist_tls_trust("${FILE}" trust)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${trust}")
endif()
