# The VST3 SDK's interface and helper sources (Debian's juce-modules-source-data
# ships SDK 3.7.2) compiled into their own static library. Their warnings are
# not ours to fix, so they build without the project's warning set.

set(TREMBALORN_VST3_SDK /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
    CACHE PATH "Folder of the VST3 SDK sources (pluginterfaces, base, public.sdk)")

if(NOT EXISTS ${TREMBALORN_VST3_SDK}/pluginterfaces/base/funknown.h)
  message(FATAL_ERROR "VST3 SDK not found in ${TREMBALORN_VST3_SDK}; scripts/install-deps installs juce-modules-source-data")
endif()

set(vst3_sdk_sources
  base/source/baseiids.cpp
  base/source/fbuffer.cpp
  base/source/fdebug.cpp
  base/source/fobject.cpp
  base/source/fstreamer.cpp
  base/source/fstring.cpp
  base/source/updatehandler.cpp
  base/thread/source/flock.cpp
  pluginterfaces/base/conststringtable.cpp
  pluginterfaces/base/coreiids.cpp
  pluginterfaces/base/funknown.cpp
  pluginterfaces/base/ustring.cpp
  public.sdk/source/common/memorystream.cpp
  public.sdk/source/common/pluginview.cpp
  public.sdk/source/vst/vstbus.cpp
  public.sdk/source/vst/vstcomponent.cpp
  public.sdk/source/vst/vstcomponentbase.cpp
  public.sdk/source/vst/vsteditcontroller.cpp
  public.sdk/source/vst/vstinitiids.cpp
  public.sdk/source/vst/vstparameters.cpp
  public.sdk/source/vst/vstpresetfile.cpp)
list(TRANSFORM vst3_sdk_sources PREPEND ${TREMBALORN_VST3_SDK}/)
# Identifiers of the editor-view and run-loop interfaces, which the SDK
# sources use but do not define (ours; it lives here because the SDK's
# editor-view code needs it).
list(APPEND vst3_sdk_sources ${PROJECT_SOURCE_DIR}/Sources/Audio/VST/VST3InterfaceIds.cpp)

add_library(kel_vst3sdk STATIC ${vst3_sdk_sources})
# Batches of the SDK's sources compile like our libraries' (it compiles as one unit).
trembalorn_unity_library(kel_vst3sdk)
target_include_directories(kel_vst3sdk SYSTEM PUBLIC ${TREMBALORN_VST3_SDK})
# RELEASE keeps the SDK's debug output and assertions out in every build type:
# the plug-in must not print from the audio thread in a debug build either.
target_compile_definitions(kel_vst3sdk PUBLIC RELEASE=1)
target_compile_options(kel_vst3sdk PRIVATE -w)
target_link_libraries(kel_vst3sdk PUBLIC trembalorn_settings Threads::Threads)

# The SDK's host-side helpers (host application context, interface support),
# for our offline host.
add_library(kel_vst3hostsdk STATIC
  ${TREMBALORN_VST3_SDK}/public.sdk/source/vst/hosting/hostclasses.cpp
  ${TREMBALORN_VST3_SDK}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp)
target_compile_options(kel_vst3hostsdk PRIVATE -w)
target_link_libraries(kel_vst3hostsdk PUBLIC kel_vst3sdk)

# trembalorn_add_vst3_bundle(<target> NAME <name> SOURCES ... LIBS ...)
# A VST3 bundle folder <build>/<name>.vst3 whose library
# Contents/x86_64-linux/<name>.so is built from the sources and the static
# libraries given. Only the entry functions are exported (they are marked
# visible in the sources); the libraries' own symbols stay inside
# (--exclude-libs), and a missing symbol fails the link, not the host's dlopen.
function(trembalorn_add_vst3_bundle target)
  cmake_parse_arguments(B "" "NAME;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT B_OUTPUT_DIRECTORY)
    set(B_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  add_library(${target} MODULE ${B_SOURCES})
  target_link_libraries(${target} PRIVATE ${B_LIBS} trembalorn_settings trembalorn_warnings)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  # g++ gives the standard library's inline statics used in the bundle's own
  # sources (std::to_string's digit table) default visibility whatever the
  # flag above, as GNU unique symbols, and the loader never unloads a library
  # that has one: the host's unload would leave the library's state and its
  # timers on the host's run loop behind. The libraries linked in are kept
  # inside by --exclude-libs; clang makes no such symbols.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${B_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${B_OUTPUT_DIRECTORY}/${B_NAME}.vst3/Contents/x86_64-linux)
endfunction()
