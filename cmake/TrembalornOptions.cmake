# Shared compile settings: one INTERFACE target for warnings, one for the
# sanitizer build, and the source-path mapping that trace lines rely on.

add_library(trembalorn_warnings INTERFACE)
target_compile_options(trembalorn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wsign-compare -Woverloaded-virtual
  -Wzero-as-null-pointer-constant)
if(TREMBALORN_WERROR)
  target_compile_options(trembalorn_warnings INTERFACE -Werror)
endif()

# LLVM's linker, when present, links the test programs and fuzz drivers of a
# sanitizer build in about a third of the CPU time of the default one: the
# test command links about fifty programs in each of its three builds.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TREMBALORN_LINKER_LLD)
if(TREMBALORN_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_library(trembalorn_settings INTERFACE)
# Trace lines name a source by its path inside the tree ("Sources/Core/CError"),
# so __FILE__ must not carry the machine's checkout folder.
# ccache with a base folder hands the compiler paths relative to the build
# folder, so that relative form is mapped as well.
file(RELATIVE_PATH TREMBALORN_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" TREMBALORN_SOURCE_FROM_BUILD "${TREMBALORN_SOURCE_FROM_BUILD}")
target_compile_options(trembalorn_settings INTERFACE
  "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-fmacro-prefix-map=${TREMBALORN_SOURCE_FROM_BUILD}/="
  -fno-fast-math)
# ccache leaves prefix maps out of its hash; this definition keys cached objects
# to the mapping above, so objects built with another mapping are never reused.
target_compile_definitions(trembalorn_settings INTERFACE KEL_SOURCE_PATH_FORM=2)
target_include_directories(trembalorn_settings INTERFACE ${PROJECT_SOURCE_DIR}/Sources)

# TREMBALORN_SANITIZE=thread builds with ThreadSanitizer instead (it cannot be
# combined with AddressSanitizer); CI runs the tests of several threads under it.
if(TREMBALORN_SANITIZE STREQUAL "thread")
  target_compile_options(trembalorn_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(trembalorn_settings INTERFACE -fsanitize=thread)
elseif(TREMBALORN_SANITIZE)
  # The test executables' own code (TREMBALORN_TEST_CODE, set by
  # trembalorn_add_test) is checked for memory errors only: its checks for
  # undefined behaviour cost a third of the build's test compile and would
  # look at the tests, while the code under test keeps them all. Nor are the
  # test bodies' own variables checked for use after their scope ends (a
  # fifth of what remains, for the many temporaries of the test macros);
  # their frames keep the checks for overruns.
  target_compile_options(trembalorn_settings INTERFACE -fsanitize=address -fno-omit-frame-pointer
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TREMBALORN_TEST_CODE>>>:-fsanitize=undefined;-fno-sanitize-recover=undefined>"
    "$<$<BOOL:$<TARGET_PROPERTY:TREMBALORN_TEST_CODE>>:-fno-sanitize-address-use-after-scope>")
  target_link_options(trembalorn_settings INTERFACE -fsanitize=address,undefined)
endif()
# A sanitized build runs the code under test at -O1: unoptimised, every
# local lives in memory and each of its reads and writes is checked, and the
# drawing and the signal paths ran slowly for it. In the address-sanitizer
# build the tests then took a fifth less CPU time, more than the tenth the
# compile gained. The tests' own code stays unoptimised: its compile is most
# of these builds, and it runs little.
if(TREMBALORN_SANITIZE)
  target_compile_options(trembalorn_settings INTERFACE "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TREMBALORN_TEST_CODE>>>:-O1>")
endif()

# The standard library's headers are much of what a UI or audio source parses
# (a UI source: about half its compile), so those libraries parse them once,
# into a precompiled header their sources start from. The smaller sources of
# the other libraries would load it more slowly than they parse what they
# include. Only standard headers: a platform header's macros (X11's None,
# Bool) must reach no source that does not include it.
function(trembalorn_precompile_std target)
  set(headers)
  foreach(header algorithm atomic bit cerrno climits cmath cstddef cstdint cstdio cstdlib cstring
                 limits map memory mutex new numbers string string_view type_traits utility vector)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# The libraries are compiled in each of the test command's three builds, and
# most of a source's compile is the framework headers it parses and the inline
# code it generates from them again: batches of sources in one translation
# unit do that once a batch. Thirty-two sources a batch cost a quarter less
# than eight (a UI library batch in the release build) and still leave the
# larger libraries several batches to compile at once. A name a source defines
# at file scope (in an unnamed namespace or static) must therefore be unique
# in its library, since which sources share a batch changes as sources come
# and go.
set(TREMBALORN_UNITY_BATCH 32)
function(trembalorn_unity_library target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TREMBALORN_UNITY_BATCH})
endfunction()

# Helper for the per-folder test executables:
# trembalorn_add_test(<name> LABEL <label> [LOCK <resource>] SOURCES ... LIBS ...)
# LOCK names a resource the executable's tests must not share with other
# tests running at the same time (the X display, whose windows, pointer and
# cursor the window tests read back).
#
# Tests of GoogleTest suites whose names end in "Threads" carry the label
# "threads" besides the executable's own; the ThreadSanitizer run selects them
# by it. The tests are only known once the executable lists them, so a script
# that CTest reads after the discovered tests adds the label.
# kel_test_threadcheck, linked whole into every executable, fails a test of
# any other suite that starts a thread, so none slips past that run.
# The target trembalorn_tests builds every test executable.
#
# With TREMBALORN_TEST_BATCHES=N (the sanitizer builds of scripts/test), an
# executable's tests run as N CTest tests, each one process running a
# GoogleTest shard, instead of one process each: a sanitized executable
# takes up to a second to start, which over two thousand tests is most of
# the run. SEPARATE keeps one process a test in every build, for the
# executables whose tests each do much (the bundle's, the offline host's).
#
# LONG_TESTS is a pattern of test names whose one test does the work of
# several: their time limit is 1800 s, as a suite's in one process.
#
# SUITES_IN_ONE_PROCESS names GoogleTest suites whose tests share what is
# costly to make (the bundle tests' shared editor): each such suite runs as
# one CTest test, one process for all its tests, which reports them like a
# batch; the executable's other tests are registered as before. A suite
# named as Suite:N runs as N such processes, each a GoogleTest shard of it
# with its own shared editor: one process for the whole of a long suite was
# the last to end in the ThreadSanitizer run, and on a loaded machine ran
# past its time limit.
#
# SHARED_DISPLAY: the executable's tests may share an X display with each
# other but not with the LOCK tests. Each takes one place of the resource
# "displays" (RESOURCE_GROUPS), which the test command describes as a few
# virtual displays of several places each; CTest then hands the tests out
# over them as places come free, and the test process takes the display it
# was given (Tests/Support/CResourceDisplay.cpp). Without a resource
# description the tests use DISPLAY as it is.
#
# DISPLAY_LOCK_SUITES: a regular expression for the tests, by full name
# ("Suite.Test"), that take their display's lock (the pointer, the keyboard
# and the focus are one per display). They take both places of a display, so
# CTest starts one only when its display is free: its time limit never runs
# while it waits behind another test there. The lock fails a test given one
# place (Tests/Support/CX11ClipboardTestLock.h).
#
# Tests that run long (a suite in one process, LONG_TESTS, a batch) carry a
# COST, so CTest starts them first: started last, one of them alone would
# keep a test run going long after the others finished.
#
# The ThreadSanitizer build runs only the "threads" tests, so there an
# executable is compiled from just the sources that declare such suites (and
# the sources that declare no tests, which those may need); an executable
# left with none is not built.
function(trembalorn_add_test name)
  cmake_parse_arguments(T "SEPARATE;SHARED_DISPLAY" "LABEL;LOCK;LONG_TESTS;DISPLAY_LOCK_SUITES" "SOURCES;LIBS;SUITES_IN_ONE_PROCESS" ${ARGN})
  if(T_DISPLAY_LOCK_SUITES AND NOT T_SHARED_DISPLAY)
    message(FATAL_ERROR "${name}: DISPLAY_LOCK_SUITES needs SHARED_DISPLAY")
  endif()
  set(no_threaded_tests OFF)
  if(TREMBALORN_SANITIZE STREQUAL "thread")
    set(kept)
    set(has_threads OFF)
    foreach(source IN LISTS T_SOURCES)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
      file(READ ${path} text)
      if(text MATCHES "[A-Za-z0-9_]Threads[ \t]*[,=]")
        list(APPEND kept ${source})
        set(has_threads ON)
      elseif(NOT text MATCHES "(^|\n)(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        list(APPEND kept ${source})
      endif()
    endforeach()
    if(NOT has_threads)
      set(no_threaded_tests ON)
    else()
      set(T_SOURCES ${kept})
    endif()
  endif()
  if(no_threaded_tests)
    # Defined all the same, for the calls that configure it after this one.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        trembalorn_settings trembalorn_warnings
                        "$<LINK_LIBRARY:WHOLE_ARCHIVE,kel_test_threadcheck>"
                        "$<LINK_LIBRARY:WHOLE_ARCHIVE,kel_test_process>")
  # A test's own code is built for a short build: the code under test keeps
  # the build type's optimisation (it comes from the libraries), and the
  # test bodies, mostly GoogleTest's macros, gain little from it at run time
  # but cost most of the compile.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
  # One precompiled header for every test executable: they are compiled alike,
  # and each one's own copy cost as much as a few of its test sources. Its
  # owner is one that is built (reusing it builds its owner too).
  get_property(pch_owner GLOBAL PROPERTY TREMBALORN_TEST_PCH_OWNER)
  if(NOT no_threaded_tests AND pch_owner)
    target_precompile_headers(${name} REUSE_FROM ${pch_owner})
  elseif(NOT no_threaded_tests)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    set_property(GLOBAL PROPERTY TREMBALORN_TEST_PCH_OWNER ${name})
  endif()
  # Test code is most of the compile, and most of a test source's compile is
  # the framework's headers it includes and the inline code it generates from
  # them: built in batches of sources, an executable does that once a batch
  # instead of once a source (32 sources a batch compile in about half the
  # time of four batches of eight, in the sanitizer build). So two sources
  # of one executable must not define the same name at file scope either.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TREMBALORN_UNITY_BATCH}
                        TREMBALORN_TEST_CODE ON)
  if(no_threaded_tests)
    return()
  endif()
  if(NOT TARGET trembalorn_tests)
    add_custom_target(trembalorn_tests)
  endif()
  add_dependencies(trembalorn_tests ${name})
  if(TREMBALORN_TEST_BATCHES GREATER 0 AND NOT T_SEPARATE)
    trembalorn_add_test_batches(${name} "${T_LABEL}" "${T_LOCK}")
    return()
  endif()
  set(lock_property)
  if(T_LOCK)
    set(lock_property RESOURCE_LOCK ${T_LOCK})
  endif()
  # A test's places on a display: CTest adds each RESOURCE_GROUPS set to the
  # ones before, so each test's is set once, here or in the script below.
  set(one_place)
  set(whole_display)
  if(T_SHARED_DISPLAY)
    set(one_place RESOURCE_GROUPS displays:1)
    # Every place of a display: the test command gives each two.
    set(whole_display RESOURCE_GROUPS displays:2)
  endif()
  set(grouped)
  foreach(entry IN LISTS T_SUITES_IN_ONE_PROCESS)
    set(shards 1)
    set(suite ${entry})
    if(entry MATCHES "^([^:]+):([0-9]+)$")
      set(suite ${CMAKE_MATCH_1})
      set(shards ${CMAKE_MATCH_2})
    endif()
    set(labels ${T_LABEL})
    if(suite MATCHES "Threads$")
      list(APPEND labels threads)
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      set(test ${name}.${suite})
      if(shards GREATER 1)
        math(EXPR number "${shard} + 1")
        set(test ${test}.${number}-of-${shards})
      endif()
      # Its report tells the test command how many tests it ran.
      add_test(NAME ${test} COMMAND ${name} --gtest_filter=${suite}.*
               --gtest_output=json:${CMAKE_BINARY_DIR}/Testing/Batches/${test}.json)
      # The time limit of several tests.
      set(places ${one_place})
      if(NOT "${T_DISPLAY_LOCK_SUITES}" STREQUAL "" AND "${suite}." MATCHES "${T_DISPLAY_LOCK_SUITES}")
        set(places ${whole_display})
      endif()
      set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 1800 COST 100 ${lock_property} ${places})
      if(shards GREATER 1)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
      endif()
    endforeach()
    list(APPEND grouped "${suite}.*")
  endforeach()
  set(discovered "*")
  if(grouped)
    list(JOIN grouped ":" discovered)
    set(discovered "-${discovered}")
  endif()
  # A test of a program whose tests take the display's lock in turn waits
  # for it while a suite in one process holds it for all of its tests; that
  # wait counts against its time limit.
  set(limit 300)
  if(T_SUITES_IN_ONE_PROCESS)
    set(limit 1200)
  endif()
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS TEST_FILTER "${discovered}"
                       PROPERTIES LABELS ${T_LABEL} TIMEOUT ${limit} ${lock_property} DISCOVERY_TIMEOUT 60)
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads_label.cmake)
  file(WRITE ${label_script}
       "foreach(test IN LISTS ${name}_TESTS)\n"
       "  if(test MATCHES \"Threads\\\\.\")\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABEL};threads\")\n"
       "  endif()\n"
       "  if(NOT \"${T_LONG_TESTS}\" STREQUAL \"\" AND test MATCHES \"${T_LONG_TESTS}\")\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT 1800 COST 100)\n"
       "  endif()\n"
       "  if(NOT \"${T_DISPLAY_LOCK_SUITES}\" STREQUAL \"\" AND test MATCHES \"${T_DISPLAY_LOCK_SUITES}\")\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES ${whole_display})\n"
       "  elseif(NOT \"${one_place}\" STREQUAL \"\")\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES ${one_place})\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# The batches of an executable's tests (see TREMBALORN_TEST_BATCHES above).
# In the ThreadSanitizer build they run only the "...Threads" suites, and
# carry the label "threads" that selects them there.
function(trembalorn_add_test_batches name label lock)
  set(filter "*")
  set(labels ${label})
  if(TREMBALORN_SANITIZE STREQUAL "thread")
    set(filter "*Threads.*")
    list(APPEND labels threads)
  endif()
  set(count ${TREMBALORN_TEST_BATCHES})
  foreach(k RANGE 1 ${count})
    math(EXPR index "${k} - 1")
    set(test ${name}.batch-${k}-of-${count})
    # Each batch's report tells the test command how many tests it ran.
    add_test(NAME ${test} COMMAND ${name} --gtest_filter=${filter}
             --gtest_output=json:${CMAKE_BINARY_DIR}/Testing/Batches/${test}.json)
    # A batch holds many tests, so its time limit is that of several.
    set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 1200 COST 50
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${index}")
    if(lock)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${lock})
    endif()
  endforeach()
endfunction()

if(TREMBALORN_FUZZ)
  # Instrument every library for coverage so the fuzzer sees inside the parsers.
  target_compile_options(trembalorn_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(trembalorn_settings INTERFACE -fsanitize=address,undefined)
endif()
