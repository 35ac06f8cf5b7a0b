#include "core/formats.h"

#include <archive.h>

namespace archivers {
namespace {

// Names that LZH, ZIP and CAB archives do not declare otherwise are Shift-JIS (CP932). What
// an archive declares wins over this option inside libarchive: an LZH code-page or UTF-16
// name header, the ZIP UTF-8 flag, the CAB UTF-8 attribute.
int SetupLzh(struct archive* reader) {
  int status = archive_read_support_format_lha(reader);
  if (status != ARCHIVE_OK) return status;
  return archive_read_set_format_option(reader, "lha", "hdrcharset", "CP932");
}

int SetupZip(struct archive* reader) {
  int status = archive_read_support_format_zip(reader);
  if (status != ARCHIVE_OK) return status;
  return archive_read_set_format_option(reader, "zip", "hdrcharset", "CP932");
}

int SetupCab(struct archive* reader) {
  int status = archive_read_support_format_cab(reader);
  if (status != ARCHIVE_OK) return status;
  return archive_read_set_format_option(reader, "cab", "hdrcharset", "CP932");
}

// RAR 4 and RAR 5. Unicode names are taken as declared; the others go through the CP932
// fallback (see Format::cp932_fallback), since the RAR 4 header says nothing of their code page.
int SetupRar(struct archive* reader) {
  int status = archive_read_support_format_rar(reader);
  if (status != ARCHIVE_OK) return status;
  return archive_read_support_format_rar5(reader);
}

// Tar, plain or in gzip. Tar names are Unix names: bytes, with '\' an ordinary byte.
int SetupTar(struct archive* reader) {
  int status = archive_read_support_format_tar(reader);
  if (status != ARCHIVE_OK) return status;
  return archive_read_support_filter_gzip(reader);
}

// Windows archivers separate folders with '\' and may keep a drive in a name.
constexpr NameRules kWindowsNames{true, true};
constexpr NameRules kUnixNames{false, false};

}  // namespace

//                          names          cp932  bare   sparse volumes
const Format kLzhFormat{SetupLzh, kWindowsNames, false, false, false, false};
const Format kZipFormat{SetupZip, kWindowsNames, false, false, false, false};
const Format kCabFormat{SetupCab, kWindowsNames, false, false, false, false};
const Format kRarFormat{SetupRar, kWindowsNames, true, false, false, true};
const Format kTarFormat{SetupTar, kUnixNames, false, true, true, false};

}  // namespace archivers
