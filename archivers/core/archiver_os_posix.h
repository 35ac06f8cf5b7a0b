/* archiver_os_posix.h - what the POSIX OS layer offers beyond archiver_os.h: a folder handle
 * on a descriptor opened elsewhere (the decoder is given its destination that way). */
#ifndef ARCHIVERS_CORE_ARCHIVER_OS_POSIX_H
#define ARCHIVERS_CORE_ARCHIVER_OS_POSIX_H

#include "core/archiver_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes `fd`, a descriptor of a folder (O_PATH will do), as a folder handle; on a failure
 * (ARCHIVER_OS_NOT_FOLDER when it is no folder) `fd` stays the caller's. */
archiver_os_status archiver_os_folder_from_fd(int fd, archiver_os_folder **folder);

#ifdef __cplusplus
}
#endif

#endif
