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
  trembalorn_add_generated_file(output "${source}" kel_xmldata_compiler "Compiling declarations")
  set(${variable} "${output}" PARENT_SCOPE)
endfunction()
