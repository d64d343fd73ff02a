// Attributes that the launcher, the platform and the trace back end share.
#pragma once

/// Not exported from the executable, so that a host's lookup of a name
/// never finds start's own.
#define VORN_HIDDEN __attribute__((visibility("hidden")))

/// On the path of every launch (a program started and waited for): the
/// compiler lays these functions together (in .text.hot), so that a run
/// touches a few pages of code rather than one here and there across the
/// whole executable, each a page fault of its own.
#define VORN_HOT __attribute__((hot))
