# CPack, before it packs: every staged member gets the same time and a mode from its kind
# alone (texts 0644; programs, modules and folders 0755), whatever the build's clock or umask.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  set(epoch ${CPACK_WATCHLIST_EPOCH})
endif()

file(GLOB_RECURSE members LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(member ${members} ${CPACK_TEMPORARY_DIRECTORY})
  if(member MATCHES "\\.(txt|md)$" AND NOT IS_DIRECTORY "${member}")
    file(CHMOD "${member}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    file(CHMOD "${member}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
execute_process(COMMAND touch -h -d "@${epoch}" ${members} ${CPACK_TEMPORARY_DIRECTORY}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not set the members' time to ${epoch}")
endif()
