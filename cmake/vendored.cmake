# What the builds of the vendored source packages (cmake/libarchive.cmake,
# cmake/libmspack.cmake) share.
include_guard(GLOBAL)

# Runs a command at configure time; a failure stops the configure with its output.
function(arclib_vendored_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: '${ARGN}' failed (${rc}):\n${out}")
  endif()
endfunction()

# Checks the tarballs in `folder` against the SHA-256 their .dsc gives:
# arclib_vendored_check(<what> <folder> <file> <sha256> [<file> <sha256> ...]).
function(arclib_vendored_check what folder)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name expected)
    file(SHA256 ${folder}/${name} actual)
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "${what}: ${name} has SHA-256 ${actual}, expected ${expected}")
    endif()
  endwhile()
endfunction()
