/* ids.c - the set of file identities one call wrote or created: open addressing, grown by
 * doubling, so that its memory depends on the number of entries and never on their names. */
#include <stdlib.h>
#include <string.h>

#include "core/internal.h"

/* Keeps a set of file identities in an open-addressed table with linear probing; an entry can also
   refer to a separate list of times. Lookups and additions both go through archiver_id_find, which
   grows the table before it takes a new slot. Entries are never removed singly, so a probe may
   stop at the first unused slot. Growing moves the entries to new arrays but leaves the list of
   times where it is. */
static size_t hash_id(const archiver_os_id *id) {
  uint64_t h = id->index * 0x9E3779B97F4A7C15u ^ (id->volume + 0x632BE59BD9B4E019u);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 32;
  return (size_t)h;
}

static bool same_id(const archiver_os_id *a, const archiver_os_id *b) {
  return a->volume == b->volume && a->index == b->index;
}

/* Needs a capacity that is a power of two, for the mask, and at least one unused slot, or the
   search for a missing id would not end. With 64 slots, a search that reaches slot 63 goes on at
   slot 0. */
static archiver_id_entry *probe(archiver_id_table *table, const archiver_os_id *id, bool *found) {
  const size_t mask = table->capacity - 1;
  for (size_t i = hash_id(id) & mask;; i = (i + 1) & mask) {
    if (!table->used[i]) {
      *found = false;
      return &table->slots[i];
    }
    if (same_id(&table->slots[i].id, id)) {
      *found = true;
      return &table->slots[i];
    }
  }
}

static bool grow(archiver_id_table *table) {
  const size_t capacity = table->capacity == 0 ? 64 : table->capacity * 2;
  archiver_id_table bigger = *table;
  bigger.slots = calloc(capacity, sizeof *bigger.slots);
  bigger.used = calloc(capacity, sizeof *bigger.used);
  bigger.capacity = capacity;
  bigger.count = 0;
  /* Nothing of the old table has been touched yet, so it stays usable after a failure. */
  if (bigger.slots == NULL || bigger.used == NULL) {
    free(bigger.slots);
    free(bigger.used);
    return false;
  }
  /* A slot depends on the mask, so each entry is probed anew; its flags and times number move
     along. */
  for (size_t i = 0; i < table->capacity; ++i) {
    if (!table->used[i]) continue;
    bool found;
    archiver_id_entry *slot = probe(&bigger, &table->slots[i].id, &found);
    *slot = table->slots[i];
    bigger.used[slot - bigger.slots] = true;
    ++bigger.count;
  }
  free(table->slots);
  free(table->used);
  *table = bigger;
  return true;
}

archiver_id_entry *archiver_id_find(archiver_id_table *table, const archiver_os_id *id, bool add) {
  bool found = false;
  archiver_id_entry *slot = NULL;
  if (table->capacity > 0) slot = probe(table, id, &found);
  if (found) return slot;
  if (!add) return NULL;
  /* At most three quarters full, so that a probe stays short. */
  if ((table->count + 1) * 4 > table->capacity * 3) {
    /* Of 64 slots, the 48th entry still fits (192 > 192 is false) and the 49th doubles the table.
       An empty table also grows here, as 4 > 0. */
    if (!grow(table)) return NULL;
    /* The earlier slot was NULL or pointed into the freed array. */
    slot = probe(table, id, &found);
  }
  memset(slot, 0, sizeof *slot);
  slot->id = *id;
  table->used[slot - table->slots] = true;
  ++table->count;
  return slot;
}

bool archiver_id_set_times(archiver_id_table *table, archiver_id_entry *entry,
                           const archiver_os_times *times) {
  if (entry->times == 0) {
    if (table->times_count == table->times_capacity) {
      const size_t capacity = table->times_capacity == 0 ? 16 : table->times_capacity * 2;
      if (capacity > UINT32_MAX) return false;
      archiver_os_times *grown = realloc(table->times, capacity * sizeof *grown);
      if (grown == NULL) return false;
      table->times = grown;
      table->times_capacity = capacity;
    }
    /* The number is one-based because 0 means no times: the first entry gets 1 and uses times[0]. */
    entry->times = (uint32_t)++table->times_count;
  }
  table->times[entry->times - 1] = *times;
  return true;
}

const archiver_os_times *archiver_id_times(const archiver_id_table *table,
                                           const archiver_id_entry *entry) {
  return entry->times == 0 ? NULL : &table->times[entry->times - 1];
}

void archiver_id_free(archiver_id_table *table) {
  free(table->times);
  free(table->slots);
  free(table->used);
  memset(table, 0, sizeof *table);
}
