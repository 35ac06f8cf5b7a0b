/* dll_driver - loads one archiver DLL and calls a command-line entry point once per command
 * line, as arclib does, with an output buffer; prints each result and its message on a line:
 *   dll_driver.exe LIBRARY ENTRY "COMMAND LINE" ["COMMAND LINE" ...]
 * Exits 0 when the entry point answered 0 each time, 1 otherwise, 2 when it could not be
 * called. */
#include <stdio.h>
#include <windows.h>

typedef int(__stdcall *command_entry)(HWND window, const char *line, char *output, DWORD size);

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s LIBRARY ENTRY \"COMMAND LINE\" ...\n", argv[0]);
    return 2;
  }
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s (%lu)\n", argv[1], (unsigned long)GetLastError());
    return 2;
  }
  command_entry entry = (command_entry)(void (*)(void))GetProcAddress(library, argv[2]);
  if (entry == NULL) {
    fprintf(stderr, "no entry point %s\n", argv[2]);
    FreeLibrary(library);
    return 2;
  }
  int failed = 0;
  for (int i = 3; i < argc; ++i) {
    char message[512] = "";
    int result = entry(NULL, argv[i], message, sizeof message);
    printf("0x%x %s\n", (unsigned)result, message);
    fflush(stdout);
    failed |= result != 0;
  }
  FreeLibrary(library);
  return failed;
}
