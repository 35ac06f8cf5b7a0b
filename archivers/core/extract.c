/* extract.c - one call: the archive opened by its format row's reader, each member handed to
 * the writer (extract_member.c) or to listing and testing, the result and message made
 * (result.c); the extraction's state set up and freed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/extraction.h"

/* Marks the folder by its id, so that on_leaving can tell it from one that was there before.
   Without an entry the folder goes unmarked and its times are not set. */
static void on_created(void *context, const archiver_os_id *id) {
  extraction *e = context;
  archiver_id_entry *entry = archiver_id_find(&e->made, id, true);
  if (entry != NULL) entry->flags |= CREATED_FOLDER;
}

/* A folder's times are set whenever the walk leaves it: nothing is written into it until it is
 * entered again, and then it is left again later. */
static void on_leaving(void *context, archiver_os_folder *parent, const char *name,
                       const archiver_os_id *id) {
  extraction *e = context;
  archiver_id_entry *entry = archiver_id_find(&e->made, id, false);
  const archiver_os_times *times = entry == NULL ? NULL : archiver_id_times(&e->made, entry);
  if (times != NULL && (entry->flags & CREATED_FOLDER)) archiver_os_set_times(parent, name, times);
}

/* `member` advances on failed headers too, through the loop's own step, while `members` counts the
   headers that were read. */
static void run(extraction *e) {
  int failures = 0;
  for (;; ++e->member) {
    if (e->stop) break;
    archiver_member member;
    bool fatal;
    int status = e->format->source->next(e->source, &member, &fatal);
    if (status == ARCHIVER_SOURCE_END) {
      /* Set at a regular end alone: after a stop or a fatal header, finish_call skips the check of
         the archive's end. */
      e->ended = true;
      break;
    }
    if (status != ARCHIVER_OK) {
      archiver_fail_header(e, status);
      /* The count is never reset by a good header, so it bounds the failures of the whole run and
         ends a reader that fails without moving on. */
      if (fatal || ++failures >= MAX_HEADER_FAILURES) break;
      continue;
    }
    ++e->members;
    if (e->request->mode == ARCHIVER_MODE_EXTRACT) {
      archiver_extract_member(e, &member);
    } else {
      archiver_list_or_test_member(e, &member);
    }
  }
}

/* The disk reserve: the environment's number of bytes (with K, M or G), else the default. */
uint64_t archiver_disk_reserve(void) {
  const char *text = getenv(ARCHIVER_RESERVE_VARIABLE);
  /* strtoull would also take leading blanks and a sign, and turn "-1" into a huge number, so the
     first character must be a digit. */
  if (text == NULL || text[0] < '0' || text[0] > '9') return ARCHIVER_DEFAULT_RESERVE;
  char *end;
  unsigned long long value = strtoull(text, &end, 10);
  static const struct {
    char suffix;
    unsigned shift;
  } units[] = {{'\0', 0}, {'K', 10}, {'k', 10}, {'M', 20}, {'m', 20}, {'G', 30}, {'g', 30}};
  for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i) {
    /* The suffix must end the text: "512M" gives 512 << 20 = 536870912, while "10MB" matches no
       row and falls to the default. Testing end[0] first keeps end[1] from being read past the
       NUL. */
    if (end[0] == units[i].suffix && (end[0] == '\0' || end[1] == '\0')) {
      /* Too large a number saturates instead of wrapping: with G the limit is 2^34 - 1, so
         "17179869184G" gives UINT64_MAX. */
      if (value > (UINT64_MAX >> units[i].shift)) return UINT64_MAX;
      return (uint64_t)value << units[i].shift;
    }
  }
  return ARCHIVER_DEFAULT_RESERVE;
}

static void write_message(char *message, size_t size, const char *text) {
  if (message == NULL || size == 0) return;
  /* The text may hold names from the archive, so it is passed as an argument and its '%' signs
     stay plain characters. */
  snprintf(message, size, "%s", text);
}

/* --- The call ---------------------------------------------------------------------------- */

int archiver_extract(const archiver_format *format, const char *archive, const char *destination,
                     char *message, size_t message_size) {
  return archiver_run(format, archive, destination, message, message_size, NULL);
}

int archiver_extract_watched(const archiver_format *format, const char *archive,
                             const char *destination, char *message, size_t message_size,
                             const archiver_watch *watch) {
  archiver_request request = {.watch = watch};
  return archiver_run(format, archive, destination, message, message_size, &request);
}

int archiver_run(const archiver_format *format, const char *archive, const char *destination,
                 char *message, size_t message_size, archiver_request *request) {
  /* Listing and testing write nothing, so they go on without a destination being opened or even
     asked for. */
  if (request != NULL && request->mode != ARCHIVER_MODE_EXTRACT) {
    return archiver_run_into(format, archive, NULL, message, message_size, request);
  }
  if (format == NULL || archive == NULL || destination == NULL) {
    write_message(message, message_size, "bad call");
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  archiver_os_folder *root;
  /* This comes before the archive is opened, so when both would fail the destination is the one
     reported. */
  if (archiver_os_open_destination(destination, &root) != ARCHIVER_OS_OK) {
    write_message(message, message_size, "cannot create the destination");
    return ARCHIVER_WRITE_FAILED;
  }
  int result = archiver_run_into(format, archive, root, message, message_size, request);
  archiver_os_close_folder(root);
  return result;
}

int archiver_extract_into(const archiver_format *format, const char *archive,
                          archiver_os_folder *destination, char *message, size_t message_size) {
  return archiver_run_into(format, archive, destination, message, message_size, NULL);
}

/* What a call is asked when the caller asks nothing. Never written: its policy skips nothing. */
static archiver_request no_request;

bool archiver_can_decrypt(const extraction *e) {
  return e->format->decrypts && e->format->source->set_password != NULL &&
         e->request->password.ask != NULL;
}

/* The caller's password, remembered as given so that a failure can say "wrong password". */
static int ask_password(void *context, char *buffer, size_t size) {
  extraction *e = context;
  /* Any nonzero answer becomes 1, and a later refusal overwrites an earlier yes. */
  e->password_given = e->request->password.ask(e->request->password.context, buffer, size) != 0;
  return e->password_given;
}

/* The order matters: the end is checked while the source is still open, and the message is copied
   out last, so that what closing and the notes add to it still reaches the caller. */
static int finish_call(extraction *e, archiver_os_names *names, char *message,
                       size_t message_size) {
  if (e->ended) archiver_check_end(e);
  archiver_extraction_close(e);
  e->format->source->close(e->source);
  archiver_os_end_utf8_names(names);
  archiver_add_notes(e);
  write_message(message, message_size, e->message);
  return e->result;
}

int archiver_run_into(const archiver_format *format, const char *archive,
                      archiver_os_folder *destination, char *message, size_t message_size,
                      archiver_request *request) {
  if (request == NULL) request = &no_request;
  const bool writes = request->mode == ARCHIVER_MODE_EXTRACT;
  if (format == NULL || archive == NULL || (writes && destination == NULL)) {
    write_message(message, message_size, "bad call");
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  /* First, so that it ends last, after the reader and its converters are gone. */
  archiver_os_names *names = archiver_os_begin_utf8_names();
  extraction e;
  archiver_extraction_init(&e, format, archive);
  /* Must follow the init, which points `request` at the empty one. */
  e.request = request;
  char why[160];
  int status = format->source->open(format, archive, &e.source, why, sizeof why);
  if (status != ARCHIVER_OK) {
    /* The longest text is 23 + 2 + 159 characters and a NUL, 185 bytes of the 192. A reader that
       fails to open must leave a terminated string in `why`, empty when it has nothing to tell. */
    char text[sizeof why + 32];
    snprintf(text, sizeof text, "cannot open the archive%s%s", why[0] ? ": " : "", why);
    write_message(message, message_size, text);
    archiver_os_end_utf8_names(names);
    return status;
  }
  if (archiver_can_decrypt(&e)) {
    const archiver_password asked = {&e, ask_password};
    format->source->set_password(e.source, &asked);
  }
  if (!writes) {
    /* No folders were opened for this mode; finish_call then closes a state that is still zeroed
       from the init. */
    run(&e);
    return finish_call(&e, names, message, message_size);
  }
  if (!archiver_extraction_open(&e, destination)) {
    format->source->close(e.source);
    write_message(message, message_size, "cannot create the destination");
    archiver_os_end_utf8_names(names);
    return ARCHIVER_WRITE_FAILED;
  }
  /* Members of a large ZIP are shared out to several threads when that gives the same (never
   * when one is encrypted: parallel.c looks); not when a name may be taken already, or the
   * callbacks want the calling thread. */
  int result = request->existing != ARCHIVER_EXISTING_REFUSE ||
                       (request->watch != NULL && request->watch->one_thread)
                   ? -1
                   : archiver_extract_parallel(&e, destination, message, message_size);
  /* A negative result means that the members are still to be extracted here, one by one. Any other
     is final, and finish_call is passed over. */
  if (result >= 0) {
    archiver_extraction_close(&e);
    format->source->close(e.source);
    archiver_os_end_utf8_names(names);
    return result;
  }
  /* archiver_extraction_open can succeed with ARCHIVER_INTERNAL already set; then no member is
     read, but finish_call still frees and reports. */
  if (e.result == ARCHIVER_OK) run(&e);
  return finish_call(&e, names, message, message_size);
}

/* Acquires nothing, so a call that fails before archiver_extraction_open may simply drop the
   state. The zeroing is what lets archiver_extraction_close run without that open. */
void archiver_extraction_init(extraction *e, const archiver_format *format, const char *archive) {
  memset(e, 0, sizeof *e);
  e->format = format;
  e->archive_path = archive;
  e->reserve = archiver_disk_reserve();
  e->unchecked_bytes = RESERVE_CHECK_BYTES;
  e->events = (archiver_folder_events){on_created, on_leaving, e};
  e->request = &no_request;
}

/* False means that a folder handle could not be duplicated. Lack of memory for a cache answers
   true with `result` set, so the caller must look at both. */
bool archiver_extraction_open(extraction *e, archiver_os_folder *destination) {
  archiver_os_folder *folder = NULL, *again = NULL;
  if (archiver_os_duplicate_folder(destination, &folder) != ARCHIVER_OS_OK ||
      archiver_os_duplicate_folder(destination, &again) != ARCHIVER_OS_OK) {
    archiver_os_close_folder(folder);
    return false;
  }
  bool cached = archiver_cache_init(&e->folders, folder);
  /* The second init stands first in the test so that it runs even when the first failed: the close
     frees both caches. */
  if (!archiver_cache_init(&e->targets, again) || !cached) {
    e->result = ARCHIVER_INTERNAL;
    snprintf(e->message, sizeof e->message, "out of memory");
  }
  const char *zone_setting = getenv(ARCHIVER_ZONE_VARIABLE);
  /* Exactly "0" turns the zone off; unset, empty or any other value leaves it on. */
  if (zone_setting == NULL || strcmp(zone_setting, "0") != 0) {
    archiver_os_read_zone(e->archive_path, &e->zone, &e->zone_size);
  }
  return true;
}

void archiver_extraction_close(extraction *e) {
  archiver_mark_folders(e);
  free(e->zone);
  e->zone = NULL;
  /* Leaving every folder sets the times of those this call made. */
  archiver_cache_free(&e->folders, &e->events);
  archiver_cache_free(&e->targets, NULL);
  /* Only after the folders' cache: freeing that calls on_leaving, which looks up the times in
     `made`. The targets' cache gets no events and so sets no times. */
  archiver_id_free(&e->made);
  archiver_free_name_parts(&e->parts);
  archiver_free_name_parts(&e->target_parts);
  for (int slot = MEMBER_NAME; slot <= LINK_TARGET; ++slot) {
    free(e->names[slot].text);
    e->names[slot] = (name_buffer){NULL, 0};
  }
  free(e->listed.text);
  e->listed = (name_buffer){NULL, 0};
  archiver_os_close_cp932(e->cp932);
  e->cp932 = NULL;
}

/* Opens the archive and reads one header, no member data. An archive that ends at once counts as
   readable. */
int archiver_probe(const archiver_format *format, const char *archive) {
  if (format == NULL || archive == NULL) return ARCHIVER_BAD_COMMAND_LINE;
  archiver_os_names *names = archiver_os_begin_utf8_names();
  archiver_source *source;
  /* The reason is thrown away, so a tiny buffer will do. */
  char why[8];
  int status = format->source->open(format, archive, &source, why, sizeof why);
  if (status == ARCHIVER_OK) {
    archiver_member member;
    bool fatal;
    int read = format->source->next(source, &member, &fatal);
    if (read != ARCHIVER_OK && read != ARCHIVER_SOURCE_END) status = read;
    format->source->close(source);
  }
  archiver_os_end_utf8_names(names);
  return status;
}
