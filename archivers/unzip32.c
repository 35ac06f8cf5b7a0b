/* unzip32.dll: the library arclib loads by this file name. */
#include <stddef.h>

#include "arclib/archiver_abi.h"
#include "core/archiver.h"
#include "frontend/frontend.h"

static const char *const kShape[] = {"-x", ARCHIVER_WORD_ARCHIVE, ARCHIVER_WORD_DESTINATION, NULL};

FRONTEND_COMMAND_ENTRIES(UnZip, "zip", kShape)
