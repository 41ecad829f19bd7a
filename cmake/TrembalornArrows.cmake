# The folders' dependency arrows: Platform <- Core <- Audio, Other <- UI, and
# only Plugin sees everything; inside the UI, nothing builds on UI/Surface.
# Reads every quoted include under Sources/ and fails, naming each offending
# line, when one points the wrong way. Run as a test:
#   cmake -DSOURCES=<checkout>/Sources -P TrembalornArrows.cmake

if(NOT SOURCES)
  message(FATAL_ERROR "SOURCES is not set")
endif()

set(offences "")

# Appends to offences each quoted include of a file under folder (except the
# files matching skipped) whose target matches forbidden but not allowed. An
# empty pattern matches nothing.
function(check_includes folder forbidden allowed skipped)
  file(GLOB_RECURSE files RELATIVE ${SOURCES} ${SOURCES}/${folder}/*.h ${SOURCES}/${folder}/*.cpp)
  foreach(file ${files})
    if(skipped AND file MATCHES "${skipped}")
      continue()
    endif()
    file(STRINGS ${SOURCES}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
      if(target MATCHES "${forbidden}" AND NOT (allowed AND target MATCHES "${allowed}"))
        string(APPEND offences "  ${file} includes ${target}\n")
      endif()
    endforeach()
  endforeach()
  set(offences "${offences}" PARENT_SCOPE)
endfunction()

check_includes(Platform "^(Audio|Other|Plugin)/" "" "")
check_includes(Core "^(Audio|Other|UI|Plugin)/" "" "")
check_includes(Audio "^(UI|Plugin)/" "" "")
check_includes(Other "^(UI|Plugin)/" "" "")
check_includes(UI "^(Plugin/|Platform/CX11)" "" "")

# The platform layer implements interfaces declared above it; of the UI it may
# see only the window interface it implements.
check_includes(Platform "^UI/" "^UI/PlatformInterface/I?C?UIPlatform" "")

# The equaliser surface and its response graph are a leaf of the UI: the rest
# of the UI sees only the interface through which controls ask the surface,
# and the control creator table, which enters the surface's classes by their
# tags.
check_includes(UI "^UI/Surface/" "^UI/Surface/CControlSurfaceExtern\\.h$"
               "^UI/(Surface/|Controls/CUIControlCreatorTable\\.cpp$)")

if(offences)
  message(FATAL_ERROR "Includes that point against the folders' arrows:\n${offences}")
endif()
message(STATUS "Folder arrows hold")
