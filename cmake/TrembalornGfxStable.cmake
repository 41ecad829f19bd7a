# Runs the font and image-set tools again into SCRATCH and requires every file
# to equal the one the build wrote into BUILT (script mode:
# cmake -DFONT_TOOL=... -DIMAGESET_TOOL=... -DDEJAVU=... -DBUILT=... -DSCRATCH=... -P this).
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/Fonts" "${SCRATCH}/Imagesets")
execute_process(COMMAND "${FONT_TOOL}" "${DEJAVU}" "${SCRATCH}/Fonts" RESULT_VARIABLE fontResult)
execute_process(COMMAND "${IMAGESET_TOOL}" all "${SCRATCH}/Imagesets" RESULT_VARIABLE setResult)
if(NOT fontResult EQUAL 0 OR NOT setResult EQUAL 0)
  message(FATAL_ERROR "a graphics tool failed (${fontResult}, ${setResult})")
endif()
file(GLOB_RECURSE rerun RELATIVE "${SCRATCH}" "${SCRATCH}/*")
list(LENGTH rerun count)
if(NOT count EQUAL 36)
  message(FATAL_ERROR "expected 36 files, the tools wrote ${count}")
endif()
foreach(file ${rerun})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SCRATCH}/${file}" "${BUILT}/${file}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${file} differs from the build's copy")
  endif()
endforeach()
message(STATUS "${count} files equal")
