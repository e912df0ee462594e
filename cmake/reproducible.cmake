# Builds that give the same bytes from the same sources wherever the tree lies: no source or
# build path in the objects, and no link time stamp in Windows files.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  # Checked before the line above: a build tree inside the sources maps as a whole.
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
