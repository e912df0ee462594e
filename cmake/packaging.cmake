# The release archive of this build (CPack): the module, watchlist-host, watchlist-fetch,
# watchlist-check, a sample names.txt and README.txt in one top folder, named
# Corvay_Watchlist-<version>-<win32|win64|linux-x86|linux-x86_64> (.zip on Windows, .tar.gz on
# Linux), with -background before the platform for a build with WATCHLIST_BACKGROUND_REFRESH.
set(shipped_targets Corvay_Watchlist watchlist-host watchlist-fetch watchlist-check)

foreach(target ${shipped_targets})
  # A host may run its own C++ run time, or none: what the shipped files need of it is
  # linked in, and kept out of the module's exports.
  if(WIN32)
    # The linker leaves out the symbols: strip would stamp the time into the PE header again.
    target_link_options(${target} PRIVATE -s)
  elseif(NOT WATCHLIST_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL)
    endif()
  endif()
endforeach()

install(TARGETS ${shipped_targets} RUNTIME DESTINATION . LIBRARY DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/Watchlist/names.txt DESTINATION .)

# The operators' guide with the line ends of the platform it is read on.
if(WIN32)
  set(readme_line_ends CRLF)
else()
  set(readme_line_ends UNIX)
endif()
# The guide opens with what sets this build apart from the plain, blocking one: a TLS
# build's line gives the trust its module has, in the words of its version line, made here
# from the build's own settings; a background build's line says how it refreshes.
set(readme_opening "")
if(WATCHLIST_URL MATCHES "^https://")
  watchlist_tls_trust("${WATCHLIST_TLS_ROOT}" readme_trust)
  string(APPEND readme_opening
         "This build fetches its list over HTTPS from ${WATCHLIST_URL}; trust: ${readme_trust}.\n")
endif()
set(package_flavour "")
if(WATCHLIST_BACKGROUND_REFRESH)
  set(package_flavour -background)
  string(APPEND readme_opening "This build refreshes its list in the background: a scheduled "
         "or forced refresh downloads over the host's pulses, and the old list answers until "
         "the new one is whole.\n")
endif()
if(readme_opening STREQUAL "")
  configure_file(${PROJECT_SOURCE_DIR}/docs/operators.md ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE ${readme_line_ends})
else()
  file(READ ${PROJECT_SOURCE_DIR}/docs/operators.md readme_text)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/README.txt
       CONTENT "${readme_opening}\n${readme_text}"
       @ONLY NEWLINE_STYLE ${readme_line_ends})
endif()
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(package_platform win64)
elseif(WIN32)
  set(package_platform win32)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(package_platform linux-x86)
else()
  set(package_platform linux-x86_64)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(package_extension .zip)
else()
  set(CPACK_GENERATOR TGZ)
  set(package_extension .tar.gz)
endif()
# A background build's archive says so in its name, before the platform.
set(package_file_name Corvay_Watchlist-${PROJECT_VERSION}${package_flavour}-${package_platform})
# The archive's platform and file name, in the cache for scripts/release.sh, which reads
# them there rather than naming them again.
set(WATCHLIST_PACKAGE_PLATFORM ${package_platform} CACHE INTERNAL "the release archive's platform")
set(WATCHLIST_PACKAGE_FILE ${package_file_name}${package_extension}
    CACHE INTERNAL "the release archive's file name")

# Members get the time of the last commit (or SOURCE_DATE_EPOCH, as a release sets it).
set(package_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(package_epoch STREQUAL "")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE package_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0 OR package_epoch STREQUAL "")
    set(package_epoch 315532800)
  endif()
endif()
find_program(STRIP_NONDETERMINISM strip-nondeterminism)

set(CPACK_PACKAGE_NAME Corvay_Watchlist)
set(CPACK_PACKAGE_VENDOR Corvay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${package_file_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_fix_members.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_normalise.cmake)
set(CPACK_WATCHLIST_EPOCH ${package_epoch})
set(CPACK_WATCHLIST_STRIP_NONDETERMINISM "${STRIP_NONDETERMINISM}")
include(CPack)
