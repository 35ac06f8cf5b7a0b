# The version script of libarclib.so: it exports the functions declared in arclib.h and
# nothing else, under one symbol version. Read from the header, so that a new public
# function is exported without a second list to keep.
file(STRINGS ${PROJECT_SOURCE_DIR}/arclib/arclib.h ARCLIB_DECLARATIONS
  REGEX "^[A-Za-z_][A-Za-z0-9_ ]*[ *](Arc[A-Za-z0-9_]+)\\(")
set(ARCLIB_EXPORTED_NAMES "")
foreach(line ${ARCLIB_DECLARATIONS})
  string(REGEX MATCH "(Arc[A-Za-z0-9_]+)\\(" name "${line}")
  string(APPEND ARCLIB_EXPORTED_NAMES "    ${CMAKE_MATCH_1};\n")
endforeach()
set(ARCLIB_EXPORTS_MAP ${PROJECT_BINARY_DIR}/arclib.map)
file(CONFIGURE OUTPUT ${ARCLIB_EXPORTS_MAP}
  CONTENT "ARCLIB_1 {\n  global:\n${ARCLIB_EXPORTED_NAMES}  local:\n    *;\n};\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/arclib/arclib.h)
