# The fuzz targets, each a source fuzz/<name>.cpp with LLVMFuzzerTestOneInput and its corpus
# in fuzz/corpus/<name>/. fuzz/CMakeLists.txt links them with libFuzzer (the fuzz preset),
# tests/fuzz/CMakeLists.txt with the replay driver (the test presets).
set(WATCHLIST_FUZZ_TARGETS
  response_header_fuzz list_text_fuzz list_check_fuzz fetch_client_fuzz script_handlers_fuzz
  script_handlers_background_fuzz)
# The whole client again in its TLS flavour, over the scripted TLS server, where the build
# has TLS sessions: fetch_client_fuzz.cpp built against watchlist_fetch_tls.
if(TARGET watchlist_fetch_tls)
  list(APPEND WATCHLIST_FUZZ_TARGETS fetch_tls_client_fuzz)
endif()

# watchlist_add_fuzz_program(EXECUTABLE NAME [SOURCE ...]): the target NAME's code and what
# it links, as the executable EXECUTABLE, with the further sources given.
function(watchlist_add_fuzz_program executable name)
  set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
  set(source ${fuzz_dir}/${name}.cpp)
  if(name STREQUAL "fetch_tls_client_fuzz")
    set(source ${fuzz_dir}/fetch_client_fuzz.cpp)
  endif()
  # The script handlers again over the background build's module, whose pulses advance the
  # refresh: script_handlers_fuzz.cpp against watchlist_core_background.
  if(name STREQUAL "script_handlers_background_fuzz")
    set(source ${fuzz_dir}/script_handlers_fuzz.cpp)
  endif()
  add_executable(${executable} ${source} ${ARGN})
  if(name STREQUAL "list_check_fuzz")
    target_link_libraries(${executable} PRIVATE watchlist_check_parts)
  elseif(name STREQUAL "fetch_client_fuzz")
    target_sources(${executable} PRIVATE ${fuzz_dir}/scripted_peer.cpp)
    target_link_libraries(${executable} PRIVATE watchlist_fetch)
  elseif(name STREQUAL "fetch_tls_client_fuzz")
    target_sources(${executable} PRIVATE ${fuzz_dir}/scripted_peer.cpp
                                         ${fuzz_dir}/scripted_tls_peer.cpp)
    target_link_libraries(${executable} PRIVATE watchlist_fetch_tls)
  elseif(name STREQUAL "script_handlers_fuzz")
    target_sources(${executable} PRIVATE ${fuzz_dir}/scripted_peer.cpp)
    target_link_libraries(${executable} PRIVATE watchlist_core watchlist_vm)
  elseif(name STREQUAL "script_handlers_background_fuzz")
    target_sources(${executable} PRIVATE ${fuzz_dir}/scripted_peer.cpp)
    target_compile_definitions(${executable} PRIVATE WATCHLIST_BACKGROUND_REFRESH)
    target_link_libraries(${executable} PRIVATE watchlist_core_background watchlist_vm)
  else()
    target_link_libraries(${executable} PRIVATE watchlist_core)
  endif()
  target_include_directories(${executable} PRIVATE ${PROJECT_SOURCE_DIR})
  watchlist_target_warnings(${executable})
endfunction()
