// Test-only access to the trace back end's state, so that its tests can run
// in-process: start again from an unread configuration, and look at the
// option table and the copy ring. Nothing in start calls these.
#pragma once

#include "vorn/debug.h"

/// Forgets the configuration (the next flags query reads VORNDEBUG again),
/// frees the option table, restores the default flags and the timestamp
/// and pid pseudo-channels, and closes any open line. Not thread-safe.
VORN_HIDDEN void vorn_debug_reset_config();

/// The option table: entries in use, capacity in records, entry i.
VORN_HIDDEN int vorn_debug_option_count();
VORN_HIDDEN int vorn_debug_option_capacity();
VORN_HIDDEN const struct __vorn_debug_channel *vorn_debug_option(int i);

/// The flags of every channel without an option.
VORN_HIDDEN unsigned char vorn_debug_default_flags();

/// How many displaced copies the ring has freed so far, and what slot i
/// (0 to 31) holds now.
VORN_HIDDEN long vorn_debug_ring_frees();
VORN_HIDDEN const char *vorn_debug_ring_slot(int i);
