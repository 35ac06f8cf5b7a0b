/* Detects the format of argv[1] and unpacks it into the folder argv[2]. */
#include <arclib/arclib.h>
#include <stdio.h>

int main(int argc, char **argv) {
  char request[ARC_PATH_MAX * 2];
  if (argc != 3) return 2;
  snprintf(request, sizeof request, "%s \"%s/\"", argv[1], argv[2]);
  printf("format %u\n", (unsigned)ArcDetectFormat(NULL, argv[1]));
  return ArcExtract(NULL, request) ? 0 : 1;
}
