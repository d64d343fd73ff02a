// Trace channels: the caller side. A trace statement tests its class bit in
// the channel's flags byte inline, before any argument is evaluated; only an
// enabled (or not yet configured) channel reaches the back end in
// dlls/vorncrt0/debug.cpp. Plain C++ alone: this header is the whole of its
// layer, and what includes it sees nothing else through it.
#pragma once

#include <cstdarg>

#define VORN_HIDDEN __attribute__((visibility("hidden")))

/// 32 bits wide whatever it holds: a host's back end may be handed any
/// value, and one past the classes is no class rather than undefined.
enum __vorn_debug_class : int {
    __VORN_DBCL_FIXME = 0,
    __VORN_DBCL_ERR = 1,
    __VORN_DBCL_WARN = 2,
    __VORN_DBCL_TRACE = 3,
    /// Not a class: the flag bit of a flags byte still at its initial value.
    __VORN_DBCL_INIT = 7,
};

/// A trace channel, and also an entry of the back end's option table.
struct __vorn_debug_channel {
    /// Bits 0-3 enable fixme, err, warn, trace; 0xff until configured.
    unsigned char flags;
    /// At most 14 characters and the terminator.
    char name[15];
};

// The back end's four entry points. Each binds on first use to the export
// of the same name in the host's "ntdll.dll", else to its fallback. Hidden,
// so that the host lookup never finds start's own.
extern "C" {
VORN_HIDDEN unsigned char __vorn_dbg_get_channel_flags(struct __vorn_debug_channel *channel);
VORN_HIDDEN int __vorn_dbg_header(enum __vorn_debug_class cls,
                                  struct __vorn_debug_channel *channel, const char *function);
VORN_HIDDEN int __vorn_dbg_output(const char *str);
VORN_HIDDEN const char *__vorn_dbg_strdup(const char *str);
}

/// -1 when the class is disabled (nothing formatted), else what the header
/// and the output wrote. A format beginning with byte 0x01 has no function.
VORN_HIDDEN int vorn_dbg_log(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                             const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
VORN_HIDDEN int vorn_dbg_vlog(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                              const char *function, const char *format, va_list args)
    __attribute__((format(printf, 4, 0)));
/// Formats into 1024 bytes (cut to 1023) and passes the text to the output.
VORN_HIDDEN int vorn_dbg_vprintf(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));
/// Formats into 200 bytes (cut to 199) and returns a copy from the ring.
VORN_HIDDEN const char *vorn_dbg_sprintf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
VORN_HIDDEN const char *vorn_dbg_vsprintf(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));

/// The printable quoted form L"..." of a UTF-16 string, at most 289 plain
/// characters and then "...": up to its terminator for a negative n, else
/// at most n characters (never past the terminator). "(null)", "#%04x" for
/// a value below 0x10000, "(invalid)" for an unreadable pointer.
VORN_HIDDEN const char *vorn_dbgstr_wn(const char16_t *str, int n);
static inline const char *vorn_dbgstr_w(const char16_t *str) { return vorn_dbgstr_wn(str, -1); }
static inline const char *debugstr_w(const char16_t *str) { return vorn_dbgstr_wn(str, -1); }

// A relaxed atomic read: as cheap as a plain one, and the back end may
// store the configured flags from another thread.
#define __VORN_DBG_ON(cls, ch) (__atomic_load_n(&(ch)->flags, __ATOMIC_RELAXED) & (1 << (cls)))

/// The gate of a statement, before any of its arguments is evaluated: the
/// class bit of the channel's flags byte. A channel that starts with only
/// its initial-value bit set (0x80, as the platform's do) has no class bit
/// yet: the back end is asked first, and nothing is evaluated unless it
/// enables the class. A channel that starts at 0xff passes its first
/// statement on to the back end whole, arguments and all.
static inline bool __vorn_dbg_pass(enum __vorn_debug_class cls, struct __vorn_debug_channel *ch)
{
    unsigned char flags = __atomic_load_n(&ch->flags, __ATOMIC_RELAXED);
    if (flags & (1 << cls)) return true;
    return (flags & (1 << __VORN_DBCL_INIT)) && (__vorn_dbg_get_channel_flags(ch) & (1 << cls));
}

#define __VORN_DPRINTF_AS(cls, ch, function, ...)                                      \
    do {                                                                              \
        struct __vorn_debug_channel *const __dbch = (ch);                             \
        const enum __vorn_debug_class __dbcl = (cls);                                 \
        if (__vorn_dbg_pass(__dbcl, __dbch)) vorn_dbg_log(__dbcl, __dbch, function, __VA_ARGS__); \
    } while (0)
#define __VORN_DPRINTF(cls, ch, ...) __VORN_DPRINTF_AS(cls, ch, __func__, __VA_ARGS__)

// Statements on the file's default channel.
#define FIXME(...) __VORN_DPRINTF(__VORN_DBCL_FIXME, __vorn_dbch___default, __VA_ARGS__)
#define ERR(...) __VORN_DPRINTF(__VORN_DBCL_ERR, __vorn_dbch___default, __VA_ARGS__)
#define WARN(...) __VORN_DPRINTF(__VORN_DBCL_WARN, __vorn_dbch___default, __VA_ARGS__)
#define TRACE(...) __VORN_DPRINTF(__VORN_DBCL_TRACE, __vorn_dbch___default, __VA_ARGS__)

// Statements on the file's default channel written by a helper, under the
// name of the function it serves: ERR_AS("fatal_string", "fmt", ...).
#define FIXME_AS(function, ...) \
    __VORN_DPRINTF_AS(__VORN_DBCL_FIXME, __vorn_dbch___default, function, __VA_ARGS__)
#define ERR_AS(function, ...) \
    __VORN_DPRINTF_AS(__VORN_DBCL_ERR, __vorn_dbch___default, function, __VA_ARGS__)
#define WARN_AS(function, ...) \
    __VORN_DPRINTF_AS(__VORN_DBCL_WARN, __vorn_dbch___default, function, __VA_ARGS__)
#define TRACE_AS(function, ...) \
    __VORN_DPRINTF_AS(__VORN_DBCL_TRACE, __vorn_dbch___default, function, __VA_ARGS__)

// Statements on a named channel: TRACE_(process, "fmt", ...).
#define FIXME_(ch, ...) __VORN_DPRINTF(__VORN_DBCL_FIXME, &__vorn_dbch_##ch, __VA_ARGS__)
#define ERR_(ch, ...) __VORN_DPRINTF(__VORN_DBCL_ERR, &__vorn_dbch_##ch, __VA_ARGS__)
#define WARN_(ch, ...) __VORN_DPRINTF(__VORN_DBCL_WARN, &__vorn_dbch_##ch, __VA_ARGS__)
#define TRACE_(ch, ...) __VORN_DPRINTF(__VORN_DBCL_TRACE, &__vorn_dbch_##ch, __VA_ARGS__)

#define TRACE_ON(ch) (__vorn_dbg_pass(__VORN_DBCL_TRACE, &__vorn_dbch_##ch) && \
                      (__vorn_dbg_get_channel_flags(&__vorn_dbch_##ch) & (1 << __VORN_DBCL_TRACE)))
#define WARN_ON(ch) (__vorn_dbg_pass(__VORN_DBCL_WARN, &__vorn_dbch_##ch) && \
                     (__vorn_dbg_get_channel_flags(&__vorn_dbch_##ch) & (1 << __VORN_DBCL_WARN)))

/// Defines a channel for use in several files of one area; it starts at
/// 0xff, so that its first statement reaches the back end (start's own).
#define VORN_DEFINE_DEBUG_CHANNEL(ch) \
    VORN_HIDDEN struct __vorn_debug_channel __vorn_dbch_##ch = {0xff, #ch}
/// Declares a channel defined elsewhere.
#define VORN_DECLARE_DEBUG_CHANNEL(ch) extern VORN_HIDDEN struct __vorn_debug_channel __vorn_dbch_##ch
/// Defines a platform channel and makes it the default of this file: it
/// starts with no class, so that a disabled statement evaluates nothing
/// from the first one on.
#define VORN_DEFAULT_DEBUG_CHANNEL(ch)                                                    \
    static struct __vorn_debug_channel __vorn_dbch_##ch = {1 << __VORN_DBCL_INIT, #ch};  \
    static struct __vorn_debug_channel *const __vorn_dbch___default = &__vorn_dbch_##ch
