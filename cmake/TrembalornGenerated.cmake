# One build step that runs a build-time tool on one source file.
#
#   trembalorn_add_generated_file(<variable> <source> <tool target> <what>)
#
# The output is the source's place in the source tree, below the build folder,
# with ".bin" added ("Resources/SharedData.xml" gives
# "${CMAKE_BINARY_DIR}/Resources/SharedData.xml.bin"; a source outside the
# tree goes below "External/"); <variable> is set to it. <source> is relative
# to the calling folder's source folder unless absolute. The step runs
# "<tool> <source> <output>", is rebuilt when the source or the tool changes,
# and is defined once per output, in the folder that first asks for it; later
# calls (from any folder) only return the path. <what> names the step in the
# build log.
function(trembalorn_add_generated_file variable source tool what)
  if(NOT IS_ABSOLUTE "${source}")
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  endif()
  cmake_path(NORMAL_PATH source)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" NORMALIZE inside)
  if(inside)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
  else()
    cmake_path(GET source FILENAME relative)
    set(relative "External/${relative}")
  endif()
  set(output "${CMAKE_BINARY_DIR}/${relative}.bin")
  set(${variable} "${output}" PARENT_SCOPE)

  get_property(defined GLOBAL PROPERTY "TREMBALORN_GENERATED_${output}")
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY "TREMBALORN_GENERATED_${output}" TRUE)

  cmake_path(GET output PARENT_PATH folder)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND ${tool} "${source}" "${output}"
    DEPENDS ${tool} "${source}"
    COMMENT "${what} ${relative}"
    VERBATIM)
endfunction()
