# Writing preset, bank and preset-list files from their text form.
#
#   trembalorn_build_presets(<variable> <source.txt>)
#
# Adds a build step that runs the preset writer (kel_preset_writer,
# Tools/PresetWriter) on <source.txt> and sets <variable> to the written
# file's path: the source's place in the source tree, below the build folder,
# with ".bin" added whatever the text's kind ("Resources/FactoryROM.txt" gives
# "${CMAKE_BINARY_DIR}/Resources/FactoryROM.txt.bin"). <source.txt> is
# relative to the calling folder's source folder unless absolute. The file is
# rebuilt when the source or the writer changes.
#
# The text says what it produces (see Tools/PresetWriter/CPresetText.h):
# "kind preset" a preset file (compressed record 'aprs', as .cpf files),
# "kind bank" a bank file ('abnk', .cbf), "kind list" an application-data
# preset list ('alst'); '#' starts a comment, and each preset lists its
# parameters ("param") and their groups of values ("group"). Hand the path to
# trembalorn_embed_resources with the name the readers open it by:
#
#   trembalorn_build_presets(FACTORY_BANK ${PROJECT_SOURCE_DIR}/Resources/FactoryROM.txt)
#   trembalorn_embed_resources(<target> <table symbol> "FactoryROM.cbf" ${FACTORY_BANK})
#
# The step is defined once per source, in the folder that first asks for it;
# later calls (from any folder) only return the path.
function(trembalorn_build_presets variable source)
  trembalorn_add_generated_file(output "${source}" kel_preset_writer "Writing presets")
  set(${variable} "${output}" PARENT_SCOPE)
endfunction()
