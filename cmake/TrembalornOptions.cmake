# Shared compile settings: one INTERFACE target for warnings, one for the
# sanitizer build, and the source-path mapping that trace lines rely on.

add_library(trembalorn_warnings INTERFACE)
target_compile_options(trembalorn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wsign-compare -Woverloaded-virtual
  -Wzero-as-null-pointer-constant)
if(TREMBALORN_WERROR)
  target_compile_options(trembalorn_warnings INTERFACE -Werror)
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
  target_compile_options(trembalorn_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(trembalorn_settings INTERFACE -fsanitize=address,undefined)
endif()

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
function(trembalorn_add_test name)
  cmake_parse_arguments(T "" "LABEL;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        trembalorn_settings trembalorn_warnings
                        "$<LINK_LIBRARY:WHOLE_ARCHIVE,kel_test_threadcheck>"
                        "$<LINK_LIBRARY:WHOLE_ARCHIVE,kel_test_userconfig>")
  if(T_LOCK)
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS
                         PROPERTIES LABELS ${T_LABEL} TIMEOUT 300 RESOURCE_LOCK ${T_LOCK} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS
                         PROPERTIES LABELS ${T_LABEL} TIMEOUT 300 DISCOVERY_TIMEOUT 60)
  endif()
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads_label.cmake)
  file(WRITE ${label_script}
       "foreach(test IN LISTS ${name}_TESTS)\n"
       "  if(test MATCHES \"Threads\\\\.\")\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABEL};threads\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  if(NOT TARGET trembalorn_tests)
    add_custom_target(trembalorn_tests)
  endif()
  add_dependencies(trembalorn_tests ${name})
endfunction()

if(TREMBALORN_FUZZ)
  # Instrument every library for coverage so the fuzzer sees inside the parsers.
  target_compile_options(trembalorn_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(trembalorn_settings INTERFACE -fsanitize=address,undefined)
endif()
