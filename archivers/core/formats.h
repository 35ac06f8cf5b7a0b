// formats.h - what each archiver library reads, and how it takes the names it finds.
#ifndef ARCHIVERS_CORE_FORMATS_H
#define ARCHIVERS_CORE_FORMATS_H

#include "core/extract.h"

namespace archivers {

extern const Format kLzhFormat;  // unlha32.dll
extern const Format kZipFormat;  // unzip32.dll
extern const Format kCabFormat;  // cab32.dll
extern const Format kRarFormat;  // Unrar32.dll, Unrar.dll
extern const Format kTarFormat;  // tar32.dll

}  // namespace archivers

#endif
