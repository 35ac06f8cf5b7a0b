# The archiver libraries both targets build: target name, file name arclib opens, entry source
# (in archivers/). On Win32 the .def file is archivers/win32/<target>.def.
set(ARCHIVER_LIBRARY_ROWS
  unlha32 unlha32.dll unlha32.c
  unzip32 unzip32.dll unzip32.c
  cab32 cab32.dll cab32.c
  unrar32 Unrar32.dll unrar32.c
  unrar Unrar.dll unrar.c
  tar32 tar32.dll tar32.c)
