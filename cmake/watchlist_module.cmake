# watchlist_module_code(TARGET): compiles the target's own sources as code of the module,
# without exceptions and RTTI, so that a throw or a typeid there is an error of the compiler.
# The libraries the tools share (fetch, platform) are built so too: no exception may cross
# the client, so the tools' hooks catch their own.
# watchlist_add_location(TARGET URL): an object library that holds the list's location,
# which the refresh and the version line read (watchlist/location.cpp).
# watchlist_add_module(TARGET URL [BACKGROUND]): the loadable module (DLL or .so) for that
# location; with BACKGROUND in the flavour whose scheduled and forced refreshes advance in
# the host's pulses (WATCHLIST_BACKGROUND_REFRESH).
# watchlist_add_test_location(TARGET URL) and watchlist_add_test_module(TARGET URL
# [BACKGROUND]): the same for tests, with tests/support/test_location.cpp beside the
# location: it sets the location from WATCHLIST_TEST_LOCATION when the module or program is
# loaded (URL stays when it is unset), so that each test serves the list on a port it found
# free. The product and the released tools never link them.
# watchlist_link_module_parts(TARGET LOCATION FETCH [BACKGROUND]): the module's objects, the
# watchlist's and the location's linked into TARGET, with the libraries they name and the
# client FETCH; with BACKGROUND the module's and the watchlist's background flavour.
# watchlist_fetch_for(URL OUT): the client's flavour for a location: watchlist_fetch_tls
# for an https:// one, watchlist_fetch for any other.
function(watchlist_module_code target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# watchlist_location_from(TARGET URL SOURCE...): the location objects of the sources for URL.
function(watchlist_location_from target url)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE WATCHLIST_URL="${url}")
  watchlist_target_warnings(${target})
  watchlist_module_code(${target})
endfunction()

function(watchlist_add_location target url)
  watchlist_location_from(${target} "${url}" ${PROJECT_SOURCE_DIR}/watchlist/location.cpp)
endfunction()

function(watchlist_add_test_location target url)
  watchlist_location_from(${target} "${url}" ${PROJECT_SOURCE_DIR}/watchlist/location.cpp
                          ${PROJECT_SOURCE_DIR}/tests/support/test_location.cpp)
endfunction()

# The one list of what a module is made of. Object libraries linked directly give their
# objects; the archive's users get only their usage (includes, libraries), never the
# objects a second time.
function(watchlist_link_module_parts target location fetch)
  set(flavour "")
  if("BACKGROUND" IN_LIST ARGN)
    set(flavour _background)
  endif()
  target_link_libraries(${target} PUBLIC watchlist_module${flavour} watchlist_list${flavour}
                                         ${location} ${fetch})
endfunction()

function(watchlist_fetch_for url out)
  if(url MATCHES "^https://")
    set(${out} watchlist_fetch_tls PARENT_SCOPE)
  else()
    set(${out} watchlist_fetch PARENT_SCOPE)
  endif()
endfunction()

function(watchlist_add_module target url)
  watchlist_add_location(${target}_location "${url}")
  watchlist_module_with_location(${target} ${target}_location "${url}" ${ARGN})
endfunction()

# A test module for an https:// location trusts, besides, the roots a test names
# (tests/support/test_tls_root.cpp), read by test builds alone.
function(watchlist_add_test_module target url)
  watchlist_add_test_location(${target}_location "${url}")
  if(url MATCHES "^https://")
    target_sources(${target}_location PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_tls_root.cpp)
  endif()
  watchlist_module_with_location(${target} ${target}_location "${url}" ${ARGN})
endfunction()

# watchlist_module_with_location(TARGET LOCATION_OBJECTS URL [BACKGROUND]): the module over
# the given location object, with the client its location needs; URL goes into the DLL's
# version resource.
function(watchlist_module_with_location target location url)
  add_library(${target} MODULE)
  watchlist_fetch_for("${url}" fetch)
  watchlist_link_module_parts(${target} ${location} ${fetch} ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "")
  watchlist_target_warnings(${target})
  watchlist_module_code(${target})
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/module/dll_main.cpp)
    watchlist_add_version_resource(${target}
      "Corvay Watchlist module: the global watchlist for Squirrel scripts" "${url}")
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    # Every symbol must be resolved inside the module; sanitizer run times come from the
    # host program, so the check stays off for sanitized builds.
    if(NOT WATCHLIST_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()
