# The folders' dependency arrows: Platform <- Core <- Audio, Other <- UI, and
# only Plugin sees everything. Reads every quoted include under Sources/ and
# fails, naming each offending line, when one points the wrong way. Run as a
# test: cmake -DSOURCES=<checkout>/Sources -P TrembalornArrows.cmake

if(NOT SOURCES)
  message(FATAL_ERROR "SOURCES is not set")
endif()

# <folder> <pattern of include targets it must not name>
set(rules
  "Platform" "^(Audio|Other|Plugin)/"
  "Core"     "^(Audio|Other|UI|Plugin)/"
  "Audio"    "^(UI|Plugin)/"
  "Other"    "^(UI|Plugin)/"
  "UI"       "^(Plugin/|Platform/CX11)")

set(offences "")
list(LENGTH rules count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET rules ${i} folder)
  list(GET rules ${j} forbidden)
  file(GLOB_RECURSE files RELATIVE ${SOURCES} ${SOURCES}/${folder}/*.h ${SOURCES}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${SOURCES}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
      if(target MATCHES "${forbidden}")
        string(APPEND offences "  ${file} includes ${target}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

# The platform layer implements interfaces declared above it; of the UI it may
# see only the window interface it implements.
file(GLOB_RECURSE files RELATIVE ${SOURCES} ${SOURCES}/Platform/*.h ${SOURCES}/Platform/*.cpp)
foreach(file ${files})
  file(STRINGS ${SOURCES}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"UI/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
    if(NOT target MATCHES "^UI/Platform/I?C?UIPlatform")
      string(APPEND offences "  ${file} includes ${target}\n")
    endif()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Includes that point against the folders' arrows:\n${offences}")
endif()
message(STATUS "Folder arrows hold")
