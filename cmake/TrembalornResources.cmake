# Embedding resources into a target.
#
#   trembalorn_embed_resources(<target> <table symbol> [<name> <file>]...)
#
# Adds to <target> a generated source that defines
#   const kel::CEmbeddedResource <table symbol>[]
# (Sources/Core/IO/CResourceMap.h): one row per <name> <file> pair, in the order
# given, then the end row. <name> is the name readers open the resource by,
# kept exactly ("SharedData.xml", "../../../Gfx/Imagesets/knob3.is"); <file> is
# relative to the calling folder's source folder unless absolute, and may be
# the output of another custom command (the generated documents, fonts and
# image sets), which then runs first. The table is rebuilt whenever the tool
# or one of the files changes. Declare the symbol where it is used with
#   namespace kel { extern const CEmbeddedResource <table symbol>[]; }
# and hand it to CResourceMap::registerResources. Without pairs the table holds
# only its end row.
function(trembalorn_embed_resources target symbol)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "trembalorn_embed_resources(${target} ${symbol}): names and files must come in pairs")
  endif()

  set(arguments)
  set(files)
  set(names)
  set(index 0)
  while(index LESS count)
    list(GET pairs ${index} name)
    math(EXPR index "${index} + 1")
    list(GET pairs ${index} file)
    math(EXPR index "${index} + 1")
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    if("${name}" IN_LIST names)
      message(FATAL_ERROR "trembalorn_embed_resources(${target} ${symbol}): resource '${name}' given twice")
    endif()
    list(APPEND names "${name}")
    list(APPEND arguments "${name}" "${file}")
    list(APPEND files "${file}")
  endwhile()

  set(output "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedResources/${target}_${symbol}.cpp")
  math(EXPR resourceCount "${count} / 2")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedResources"
    COMMAND kel_embed_resources "${output}" "${symbol}" ${arguments}
    DEPENDS kel_embed_resources ${files}
    COMMENT "Embedding ${resourceCount} resource(s) as ${symbol} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  # Every table names its rows alike; kept out of a unity build's batches, a
  # table never meets another table's names in one translation unit.
  set_source_files_properties("${output}" TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
