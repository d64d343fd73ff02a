// The trace back end: each entry point binds on first use to the host's
// "ntdll.dll" export of its name, or to the built-in fallback, which reads
// VORNDEBUG once and writes to standard error. Built for the threads of a
// host process; the launcher itself traces from one. It stands on the
// platform's base alone (base.h), which traces nothing, and no path through
// here changes the caller's last error: every line keeps it, so that what
// a caller sees never depends on which channels are on.

#include "base.h"
#include "debug_testing.h"
#include "vorn/debug.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
VORN_HIDDEN unsigned char fallback__vorn_dbg_get_channel_flags(struct __vorn_debug_channel *channel);
VORN_HIDDEN int fallback__vorn_dbg_header(enum __vorn_debug_class cls,
                                          struct __vorn_debug_channel *channel,
                                          const char *function);
VORN_HIDDEN int fallback__vorn_dbg_output(const char *str);
VORN_HIDDEN const char *fallback__vorn_dbg_strdup(const char *str);
}

namespace {

typedef unsigned char (*get_channel_flags_fn)(struct __vorn_debug_channel *);
typedef int (*header_fn)(enum __vorn_debug_class, struct __vorn_debug_channel *, const char *);
typedef int (*output_fn)(const char *);
typedef const char *(*strdup_fn)(const char *);

// The state that the first trace statement reads (VORN_READ_FIRST): the
// bindings, the configuration's flag and its lock.
VORN_READ_FIRST void *p__vorn_dbg_get_channel_flags;
VORN_READ_FIRST void *p__vorn_dbg_header;
VORN_READ_FIRST void *p__vorn_dbg_output;
VORN_READ_FIRST void *p__vorn_dbg_strdup;

/// Binds *func to the host's export `name`, or to `def`; keeps the caller's
/// last error, which the module lookup sets when there is no host.
VORN_HOT void *load_func(void **func, const char *name, void *def)
{
    void *bound = __atomic_load_n(func, __ATOMIC_ACQUIRE);
    if (bound) return bound;
    DWORD err = GetLastError();
    void *proc = nullptr;
    if (HMODULE ntdll = GetModuleHandleW(u"ntdll.dll"))
        proc = reinterpret_cast<void *>(GetProcAddress(ntdll, name));
    _InterlockedExchangePointer(func, proc ? proc : def);
    SetLastError(err);
    return __atomic_load_n(func, __ATOMIC_ACQUIRE);
}

#define LOAD_FUNC(name) \
    load_func(&p##name, #name, reinterpret_cast<void *>(fallback##name))

const char *const debug_classes[] = {"fixme", "err", "warn", "trace"};
constexpr int class_count = sizeof(debug_classes) / sizeof(debug_classes[0]);
constexpr unsigned char initial_default_flags = (1 << __VORN_DBCL_FIXME) | (1 << __VORN_DBCL_ERR);
constexpr unsigned char trace_bit = 1 << __VORN_DBCL_TRACE;

unsigned char default_flags = initial_default_flags;
int nb_debug_options = -1;
int options_size = 0;
struct __vorn_debug_channel *debug_options;

// The first query builds the table; the flag publishes it to the threads
// that did not build it, which from then on only read.
VORN_READ_FIRST std::mutex config_lock;
VORN_READ_FIRST bool configured;

LONG partial_line_tid;

struct __vorn_debug_channel __vorn_dbch_timestamp = {0xff, "timestamp"};
struct __vorn_debug_channel __vorn_dbch_pid = {0xff, "pid"};

void *list[32];
LONG pos;
long ring_frees;

/// The option table grown on the process heap; null when it cannot grow.
void *heap_realloc(void *mem, size_t len)
{
    if (!mem) return HeapAlloc(GetProcessHeap(), 0, len);
    return HeapReAlloc(GetProcessHeap(), 0, mem, len);
}

/// The used entries are searched for name; returns the index, or -1 with
/// *insert_at set to where it belongs.
VORN_HOT int find_option(const char *name, int *insert_at)
{
    int min = 0, max = nb_debug_options - 1;
    while (min <= max) {
        int pos = (min + max) / 2;
        int res = strcmp(name, debug_options[pos].name);
        if (!res) return pos;
        if (res < 0)
            max = pos - 1;
        else
            min = pos + 1;
    }
    *insert_at = min;
    return -1;
}

/// Makes room for one more entry; false, with the old table intact, when
/// the heap cannot supply it.
bool reserve_option()
{
    if (nb_debug_options < options_size) return true;
    int new_size = options_size ? options_size * 2 : 16;
    void *grown = heap_realloc(debug_options, new_size * sizeof(*debug_options));
    if (!grown) return false;
    debug_options = static_cast<struct __vorn_debug_channel *>(grown);
    options_size = new_size;
    return true;
}

void add_option(const char *name, unsigned char set, unsigned char clear)
{
    if (strlen(name) >= sizeof(debug_options->name)) return;
    int min;
    int pos = find_option(name, &min);
    if (pos >= 0) {
        debug_options[pos].flags = (debug_options[pos].flags & ~clear) | set;
        return;
    }
    if (!reserve_option()) return;  // the option is dropped
    memmove(&debug_options[min + 1], &debug_options[min],
            (nb_debug_options - min) * sizeof(*debug_options));
    strcpy(debug_options[min].name, name);
    debug_options[min].flags = (default_flags & ~clear) | set;
    nb_debug_options++;
}

/// The index of the class named by the `len` bytes at text, or -1.
int find_class(const char *text, size_t len)
{
    for (int i = 0; i < class_count; i++) {
        if (strlen(debug_classes[i]) == len && !memcmp(text, debug_classes[i], len)) return i;
    }
    return -1;
}

void parse_item(char *item)
{
    unsigned char set = 0, clear = 0;
    size_t sign = strcspn(item, "+-");
    char *name = item[sign] ? item + sign + 1 : item;
    if (!item[sign]) {
        set = 0xff;
    } else if (sign) {
        int cls = find_class(item, sign);
        if (cls < 0) return;
        (item[sign] == '+' ? set : clear) = 1 << cls;
    } else {
        (item[sign] == '+' ? set : clear) = 0xff;
    }
    if (!*name) return;
    if (!strcmp(name, "all"))
        default_flags = (default_flags & ~clear) | set;
    else
        add_option(name, set, clear);
}

void parse_options(const char *str)
{
    char *options = _strdup(str);
    if (!options) return;
    for (char *item = options; item;) {
        char *next = strchr(item, ',');
        if (next) *next++ = 0;
        parse_item(item);
        item = next;
    }
    free(options);
}

VORN_HOT void init_options()
{
    const char *value = getenv("VORNDEBUG");
    nb_debug_options = 0;
    if (value) parse_options(value);
}

/// Reads the configuration on the first call from any thread; the heap
/// calls of the parse may set the last error, which the caller must not see.
VORN_HOT void ensure_configured()
{
    if (__atomic_load_n(&configured, __ATOMIC_ACQUIRE)) return;
    std::lock_guard<std::mutex> hold(config_lock);
    if (__atomic_load_n(&configured, __ATOMIC_RELAXED)) return;
    {
        vorn::last_error_guard keep;
        init_options();
    }
    __atomic_store_n(&configured, true, __ATOMIC_RELEASE);
}

/// Appends a formatted piece at *len, given only the space really left;
/// keeps the text terminated inside the buffer when the piece is cut.
__attribute__((format(printf, 4, 5))) void append(char *buffer, size_t size, size_t *len,
                                                  const char *format, ...)
{
    if (*len + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer + *len, size - *len, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= size - *len) {
        buffer[size - 1] = 0;
        *len = size - 1;
    } else {
        *len += n;
    }
}

bool prefix_enabled(struct __vorn_debug_channel *channel)
{
    return (__atomic_load_n(&channel->flags, __ATOMIC_RELAXED) & trace_bit) &&
           (__vorn_dbg_get_channel_flags(channel) & trace_bit);
}

/// The optional prefixes, the thread id and, for a named function of a
/// real class, "class:channel:function ", cut to the buffer.
size_t compose_header(char *buffer, size_t size, DWORD tid, enum __vorn_debug_class cls,
                      const struct __vorn_debug_channel *channel, const char *function)
{
    size_t len = 0;
    buffer[0] = 0;
    if (prefix_enabled(&__vorn_dbch_timestamp)) {
        DWORD ticks = GetTickCount();
        append(buffer, size, &len, "%3u.%03u:", static_cast<unsigned>(ticks / 1000),
               static_cast<unsigned>(ticks % 1000));
    }
    if (prefix_enabled(&__vorn_dbch_pid))
        append(buffer, size, &len, "%04x:", static_cast<unsigned>(GetCurrentProcessId()));
    append(buffer, size, &len, "%04x:", static_cast<unsigned>(tid));
    if (function && cls <= __VORN_DBCL_TRACE)
        append(buffer, size, &len, "%s:%s:%s ", debug_classes[cls], channel->name, function);
    return len;
}

}  // namespace

extern "C" {

VORN_HOT unsigned char fallback__vorn_dbg_get_channel_flags(struct __vorn_debug_channel *channel)
{
    ensure_configured();
    int min;
    int pos = find_option(channel->name, &min);
    if (pos >= 0) return debug_options[pos].flags;
    // Cache the default in the channel, so that its disabled statements
    // stop at the inline test; a channel with an option stays 0xff.
    if (__atomic_load_n(&channel->flags, __ATOMIC_RELAXED) & (1 << __VORN_DBCL_INIT))
        __atomic_store_n(&channel->flags, default_flags, __ATOMIC_RELAXED);
    return default_flags;
}

VORN_HOT int fallback__vorn_dbg_header(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                              const char *function)
{
    auto get_flags = reinterpret_cast<get_channel_flags_fn>(LOAD_FUNC(__vorn_dbg_get_channel_flags));
    // A flags byte has 8 bits: no other class can be enabled.
    if (static_cast<unsigned>(cls) >= 8 || !(get_flags(channel) & (1u << cls))) return -1;
    DWORD tid = GetCurrentThreadId();
    if (static_cast<DWORD>(__atomic_load_n(&partial_line_tid, __ATOMIC_RELAXED)) == tid) return 0;
    char buffer[200];
    size_t len = compose_header(buffer, sizeof(buffer), tid, cls, channel, function);
    return static_cast<int>(fwrite(buffer, 1, len, stderr));
}

int fallback__vorn_dbg_output(const char *str)
{
    size_t len = strlen(str);
    if (!len) return 0;
    _InterlockedExchange(&partial_line_tid,
                         str[len - 1] == '\n' ? 0 : static_cast<LONG>(GetCurrentThreadId()));
    return static_cast<int>(fwrite(str, 1, len, stderr));
}

VORN_HOT const char *fallback__vorn_dbg_strdup(const char *str)
{
    char *ret = _strdup(str);
    int idx = _InterlockedIncrement(&pos) & 31;
    void *displaced = _InterlockedExchangePointer(&list[idx], ret);
    if (displaced) {
        free(displaced);
        __atomic_add_fetch(&ring_frees, 1, __ATOMIC_RELAXED);
    }
    return ret;
}

VORN_HOT unsigned char __vorn_dbg_get_channel_flags(struct __vorn_debug_channel *channel)
{
    return reinterpret_cast<get_channel_flags_fn>(LOAD_FUNC(__vorn_dbg_get_channel_flags))(channel);
}

VORN_HOT int __vorn_dbg_header(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                      const char *function)
{
    return reinterpret_cast<header_fn>(LOAD_FUNC(__vorn_dbg_header))(cls, channel, function);
}

int __vorn_dbg_output(const char *str)
{
    return reinterpret_cast<output_fn>(LOAD_FUNC(__vorn_dbg_output))(str);
}

VORN_HOT const char *__vorn_dbg_strdup(const char *str)
{
    return reinterpret_cast<strdup_fn>(LOAD_FUNC(__vorn_dbg_strdup))(str);
}

}  // extern "C"

// ---- test access (debug_testing.h) --------------------------------------

void vorn_debug_reset_config()
{
    if (debug_options) HeapFree(GetProcessHeap(), 0, debug_options);
    debug_options = nullptr;
    nb_debug_options = -1;
    options_size = 0;
    default_flags = initial_default_flags;
    __vorn_dbch_timestamp.flags = 0xff;
    __vorn_dbch_pid.flags = 0xff;
    partial_line_tid = 0;
    __atomic_store_n(&configured, false, __ATOMIC_RELEASE);
}

int vorn_debug_option_count() { return nb_debug_options; }
int vorn_debug_option_capacity() { return options_size; }
const struct __vorn_debug_channel *vorn_debug_option(int i) { return &debug_options[i]; }
unsigned char vorn_debug_default_flags() { return default_flags; }
long vorn_debug_ring_frees() { return __atomic_load_n(&ring_frees, __ATOMIC_RELAXED); }
const char *vorn_debug_ring_slot(int i)
{
    return static_cast<const char *>(__atomic_load_n(&list[i & 31], __ATOMIC_RELAXED));
}

// ---- the caller side ---------------------------------------------------

int vorn_dbg_vprintf(const char *format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    buffer[sizeof(buffer) - 1] = 0;
    return __vorn_dbg_output(buffer);
}

VORN_HOT int vorn_dbg_vlog(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                  const char *function, const char *format, va_list args)
{
    // Taken raw: a missing name whose look is still to come stays so, and
    // is told when the caller reads it, as it would be with the line off.
    vorn::last_error_guard keep;
    if (*format == '\1') {
        format++;
        function = nullptr;
    }
    int ret = __vorn_dbg_header(cls, channel, function);
    if (ret != -1) ret += vorn_dbg_vprintf(format, args);
    return ret;
}

VORN_HOT int vorn_dbg_log(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                 const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = vorn_dbg_vlog(cls, channel, function, format, args);
    va_end(args);
    return ret;
}

const char *vorn_dbg_vsprintf(const char *format, va_list args)
{
    char buffer[200];
    vsnprintf(buffer, sizeof(buffer), format, args);
    buffer[sizeof(buffer) - 1] = 0;
    return __vorn_dbg_strdup(buffer);
}

const char *vorn_dbg_sprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const char *ret = vorn_dbg_vsprintf(format, args);
    va_end(args);
    return ret;
}

namespace {

/// Writes one UTF-16 unit in its quoted form at dst; returns the new end.
VORN_HOT char *quote_char(char *dst, char16_t c)
{
    static const char hex[] = "0123456789abcdef";
    const char *escape = nullptr;
    switch (c) {
    case '\n': escape = "\\n"; break;
    case '\r': escape = "\\r"; break;
    case '\t': escape = "\\t"; break;
    case '"': escape = "\\\""; break;
    case '\\': escape = "\\\\"; break;
    }
    if (escape) {
        *dst++ = escape[0];
        *dst++ = escape[1];
    } else if (c >= ' ' && c <= 126) {
        *dst++ = static_cast<char>(c);
    } else {
        *dst++ = '\\';
        for (int shift = 12; shift >= 0; shift -= 4) *dst++ = hex[(c >> shift) & 0x0f];
    }
    return dst;
}

/// The characters to show: up to the terminator, and no more than n when
/// n is not negative (a count never reads past the terminator).
VORN_HOT int shown_length(const char16_t *str, int n)
{
    int len = 0;
    while ((n < 0 || len < n) && str[len]) len++;
    return len;
}

}  // namespace

VORN_HOT const char *vorn_dbgstr_wn(const char16_t *str, int n)
{
    if (!str) return "(null)";
    if (reinterpret_cast<uintptr_t>(str) >> 16 == 0)
        return vorn_dbg_sprintf("#%04x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(str)));
    if (IsBadStringPtrW(str, n < 0 ? static_cast<UINT_PTR>(-1) : static_cast<UINT_PTR>(n)))
        return "(invalid)";
    n = shown_length(str, n);

    // The longest form: 290 bytes, one more escape of 5, the closing quote,
    // three dots and the terminator.
    char buffer[300];
    char *dst = buffer;
    *dst++ = 'L';
    *dst++ = '"';
    int i = 0;
    for (; i < n; i++) {
        if (i && dst > buffer + 290) break;
        dst = quote_char(dst, str[i]);
    }
    *dst++ = '"';
    if (i < n) dst = static_cast<char *>(memcpy(dst, "...", 3)) + 3;
    *dst = 0;
    return __vorn_dbg_strdup(buffer);
}
