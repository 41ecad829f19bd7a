# Compiling declaration sources into XMLData documents.
#
#   trembalorn_compile_document(<variable> <source.xml>)
#
# Adds a build step that runs the document compiler (kel_xmldata_compiler,
# Tools/XMLDataCompiler) on <source.xml> and sets <variable> to the compiled
# document's path: the source's place in the source tree, below the build
# folder, with ".bin" added ("Resources/SharedData.xml" gives
# "${CMAKE_BINARY_DIR}/Resources/SharedData.xml.bin"). <source.xml> is relative
# to the calling folder's source folder unless absolute. The document is
# rebuilt when the source or the compiler changes. Hand the path to
# trembalorn_embed_resources with the name the readers open it by:
#
#   trembalorn_compile_document(SHARED_DATA ${PROJECT_SOURCE_DIR}/Resources/SharedData.xml)
#   trembalorn_embed_resources(<target> <table symbol> "SharedData.xml" ${SHARED_DATA})
#
# The step is defined once per source, in the folder that first asks for it;
# later calls (from any folder) only return the path.
function(trembalorn_compile_document variable source)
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

  get_property(defined GLOBAL PROPERTY "TREMBALORN_DOCUMENT_${output}")
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY "TREMBALORN_DOCUMENT_${output}" TRUE)

  cmake_path(GET output PARENT_PATH folder)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND kel_xmldata_compiler "${source}" "${output}"
    DEPENDS kel_xmldata_compiler "${source}"
    COMMENT "Compiling declarations ${relative}"
    VERBATIM)
endfunction()
