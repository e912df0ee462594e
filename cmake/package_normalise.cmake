# CPack, after it packed: what CPack's archives still take from the machine and the moment
# is fixed here. CPack lists a tarball's members in the order the file system gives them,
# so the tarball is written again with GNU tar, sorted by name, with fixed owners and time;
# strip-nondeterminism fixes the zip (member order, local-time stamps, extra fields).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  set(epoch ${CPACK_WATCHLIST_EPOCH})
endif()

foreach(package ${CPACK_PACKAGE_FILES})
  if(package MATCHES "\\.tar\\.gz$")
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    get_filename_component(staging ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
    execute_process(
      COMMAND tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                  --mtime=@${epoch} -C ${staging} -cf - ${top}
      COMMAND gzip -9 -n
      OUTPUT_FILE ${package}.sorted
      RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0")
      message(FATAL_ERROR "could not write ${package} sorted (tar, gzip: ${statuses})")
    endif()
    file(RENAME ${package}.sorted ${package})
  elseif(package MATCHES "\\.zip$")
    if(NOT CPACK_WATCHLIST_STRIP_NONDETERMINISM)
      message(FATAL_ERROR "strip-nondeterminism is not installed (scripts/setup.sh installs "
                          "it); without it the zip is not reproducible")
    endif()
    execute_process(COMMAND ${CPACK_WATCHLIST_STRIP_NONDETERMINISM} --timestamp ${epoch}
                            ${package}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip-nondeterminism failed on ${package}")
    endif()
  endif()
endforeach()
