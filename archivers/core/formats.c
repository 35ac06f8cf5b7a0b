/* formats.c - one row per format: its reader, end check, empty-archive rule and name rule. */
#include <archive.h>
#include <stdio.h>
#include <string.h>

#include "core/internal.h"

/* ZIP without a charset option: on POSIX libarchive then keeps names that an archive does not
 * declare as their raw bytes, and the core reads them by its own rule (see member_name.h). What
 * an archive declares is converted by libarchive: the ZIP UTF-8 flag. LZH is read by lhasa
 * (source_lhasa.c) and CAB by libmspack (source_libmspack.c), which keep every name as stored. */
static int setup_zip(struct archive *reader) {
  int status = archive_read_support_format_zip(reader);
  if (status != ARCHIVE_OK) return status;
  /* Deflate members of at most this size are inflated in one call where the build has
   * libdeflate (twice zlib's speed); larger ones stream. A reader then holds at most this much
   * decoded and as much compressed, one member's worth on each thread. */
  char limit[24];
  snprintf(limit, sizeof limit, "%d", ARCHIVER_WHOLE_MEMBER_BYTES);
  return archive_read_set_format_option(reader, "zip", "whole-limit", limit);
}

/* RAR 4 and RAR 5. Unicode names are taken as declared; the others by the core's rule, since
 * the RAR 4 header says nothing of their code page. */
static int setup_rar(struct archive *reader) {
  int status = archive_read_support_format_rar(reader);
  if (status != ARCHIVE_OK) return status;
  return archive_read_support_format_rar5(reader);
}

/* The compression filters a tar may come in besides gzip and zstd (the core's stream reads
 * those), each used only when libarchive was built with its library: without one, libarchive
 * would start an outside program instead. */
static const struct {
  const char *(*library_version)(void);
  int (*support)(struct archive *);
} tar_filters[] = {
    {archive_bzlib_version, archive_read_support_filter_bzip2},
    {archive_liblzma_version, archive_read_support_filter_xz},
};

/* Tar. Tar names are Unix names: bytes, with '\' an ordinary byte. gzip around it is decoded by
 * the core's gzip stream, not by libarchive's filter, which does not check the trailers. */
static int setup_tar(struct archive *reader) {
  for (size_t i = 0; i < sizeof tar_filters / sizeof tar_filters[0]; ++i) {
    if (tar_filters[i].library_version() != NULL && tar_filters[i].support(reader) != ARCHIVE_OK) {
      return ARCHIVE_FATAL;
    }
  }
  return archive_read_support_format_tar(reader);
}

/* Windows archivers separate folders with '\' and may keep a drive in a name; LZH's path header
 * separates them with 0xFF; ZIP declares CP437 the charset of names without the UTF-8 flag.
 * Tar names are Unix names: bytes, with '\' an ordinary byte. */
#define WINDOWS_NAMES \
  { .backslash_separates = true, .strip_drive = true, .guess_charset = true }
#define ZIP_NAMES \
  { .backslash_separates = true, .strip_drive = true, .guess_charset = true, .cp437_default = true }
#define LZH_NAMES \
  { .backslash_separates = true, .strip_drive = true, .ff_separates = true, .guess_charset = true }
#define UNIX_NAMES \
  { .backslash_separates = false }

static const archiver_format formats[] = {
    {.name = "lzh",
     .source = &archiver_lhasa_source,
     .end_check = archive_end_check_lzh,
     .empty = ARCHIVER_EMPTY_ALLOWED,
     .names = LZH_NAMES},
    {.name = "zip",
     .source = &archiver_libarchive_source,
     .libarchive_setup = setup_zip,
     .empty = ARCHIVER_EMPTY_ALLOWED,
     .names = ZIP_NAMES,
     .parallel_members = true,
     .decrypts = true},
    {.name = "cab",
     .source = &archiver_libmspack_source,
     .empty = ARCHIVER_EMPTY_ALLOWED,
     .names = WINDOWS_NAMES,
     .set_files = archiver_cab_set_files},
    {.name = "rar",
     .source = &archiver_libarchive_source,
     .libarchive_setup = setup_rar,
     .end_check = archive_end_check_rar,
     .empty = ARCHIVER_EMPTY_NEVER,
     .names = WINDOWS_NAMES,
     .cp932_fallback = true,
     .set_files = archiver_rar_set_files},
    {.name = "tar",
     .source = &archiver_libarchive_source,
     .libarchive_setup = setup_tar,
     .empty = ARCHIVER_EMPTY_END_BLOCKS,
     .names = UNIX_NAMES,
     .bare_gzip = true,
     .sparse_files = true},
};

const archiver_format *archiver_format_named(const char *name) {
  if (name == NULL) return NULL;
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
    if (strcmp(formats[i].name, name) == 0) return &formats[i];
  }
  return NULL;
}

const char *archiver_format_name(const archiver_format *format) { return format->name; }
