// The trace back end: each entry point binds on first use to the host's
// "ntdll.dll" export of its name, or to the built-in fallback, which reads
// VORNDEBUG once and writes to standard error. Built for the threads of a
// host process; the launcher itself traces from one.

#include "vorn/debug.h"
#include "win32/windows.h"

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

void *p__vorn_dbg_get_channel_flags;
void *p__vorn_dbg_header;
void *p__vorn_dbg_output;
void *p__vorn_dbg_strdup;

/// Binds *func to the host's export `name`, or to `def`; keeps the caller's
/// last error.
void *load_func(void **func, const char *name, void *def)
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

unsigned char default_flags = (1 << __VORN_DBCL_FIXME) | (1 << __VORN_DBCL_ERR);
int nb_debug_options = -1;
int options_size = 0;
struct __vorn_debug_channel *debug_options;

LONG partial_line_tid;

struct __vorn_debug_channel __vorn_dbch_timestamp = {0xff, "timestamp"};
struct __vorn_debug_channel __vorn_dbch_pid = {0xff, "pid"};

/// The option table grown on the process heap; null when it cannot grow.
void *heap_realloc(void *mem, size_t len)
{
    if (!mem) return HeapAlloc(GetProcessHeap(), 0, len);
    return HeapReAlloc(GetProcessHeap(), 0, mem, len);
}

/// The used entries are searched for name; returns the index, or -1 with
/// *insert_at set to where it belongs.
int find_option(const char *name, int *insert_at)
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

void add_option(const char *name, unsigned char set, unsigned char clear)
{
    if (strlen(name) >= sizeof(debug_options->name)) return;
    int min;
    int pos = find_option(name, &min);
    if (pos >= 0) {
        debug_options[pos].flags = (debug_options[pos].flags & ~clear) | set;
        return;
    }
    if (nb_debug_options >= options_size) {
        int new_size = options_size ? options_size * 2 : 16;
        void *grown = heap_realloc(debug_options, new_size * sizeof(*debug_options));
        if (!grown) return;  // the old table stays valid; this option is dropped
        debug_options = static_cast<struct __vorn_debug_channel *>(grown);
        options_size = new_size;
    }
    memmove(&debug_options[min + 1], &debug_options[min],
            (nb_debug_options - min) * sizeof(*debug_options));
    strcpy(debug_options[min].name, name);
    debug_options[min].flags = (default_flags & ~clear) | set;
    nb_debug_options++;
}

void parse_item(char *item)
{
    unsigned char set = 0, clear = 0;
    char *name;
    size_t sign = strcspn(item, "+-");
    if (!item[sign]) {
        name = item;
        set = 0xff;
    } else {
        name = item + sign + 1;
        if (sign) {
            size_t i;
            for (i = 0; i < sizeof(debug_classes) / sizeof(debug_classes[0]); i++) {
                if (strlen(debug_classes[i]) == sign && !memcmp(item, debug_classes[i], sign))
                    break;
            }
            if (i == sizeof(debug_classes) / sizeof(debug_classes[0])) return;
            if (item[sign] == '+')
                set = 1 << i;
            else
                clear = 1 << i;
        } else if (item[sign] == '+') {
            set = 0xff;
        } else {
            clear = 0xff;
        }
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

void init_options()
{
    const char *value = getenv("VORNDEBUG");
    nb_debug_options = 0;
    if (value) parse_options(value);
}

/// Appends a formatted piece at *len, within size; keeps the text
/// terminated inside the buffer whatever _vsnprintf reports.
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
    constexpr unsigned char trace_bit = 1 << __VORN_DBCL_TRACE;
    return (channel->flags & trace_bit) && (__vorn_dbg_get_channel_flags(channel) & trace_bit);
}

}  // namespace

extern "C" {

unsigned char fallback__vorn_dbg_get_channel_flags(struct __vorn_debug_channel *channel)
{
    static std::once_flag configured;
    std::call_once(configured, init_options);
    int min;
    int pos = find_option(channel->name, &min);
    if (pos >= 0) return debug_options[pos].flags;
    if (channel->flags & (1 << __VORN_DBCL_INIT)) channel->flags = default_flags;
    return default_flags;
}

int fallback__vorn_dbg_header(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                              const char *function)
{
    auto get_flags = reinterpret_cast<get_channel_flags_fn>(LOAD_FUNC(__vorn_dbg_get_channel_flags));
    if (!(get_flags(channel) & (1 << cls))) return -1;
    if (static_cast<DWORD>(__atomic_load_n(&partial_line_tid, __ATOMIC_RELAXED)) ==
        GetCurrentThreadId())
        return 0;

    char buffer[200];
    size_t len = 0;
    buffer[0] = 0;
    if (prefix_enabled(&__vorn_dbch_timestamp)) {
        DWORD ticks = GetTickCount();
        append(buffer, sizeof(buffer), &len, "%3u.%03u:", static_cast<unsigned>(ticks / 1000),
               static_cast<unsigned>(ticks % 1000));
    }
    if (prefix_enabled(&__vorn_dbch_pid))
        append(buffer, sizeof(buffer), &len, "%04x:", static_cast<unsigned>(GetCurrentProcessId()));
    append(buffer, sizeof(buffer), &len, "%04x:", static_cast<unsigned>(GetCurrentThreadId()));
    if (function && cls <= __VORN_DBCL_TRACE)
        append(buffer, sizeof(buffer), &len, "%s:%s:%s ", debug_classes[cls], channel->name,
               function);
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

const char *fallback__vorn_dbg_strdup(const char *str)
{
    static void *list[32];
    static LONG pos;
    char *ret = _strdup(str);
    int idx = _InterlockedIncrement(&pos) & 31;
    free(_InterlockedExchangePointer(&list[idx], ret));
    return ret;
}

unsigned char __vorn_dbg_get_channel_flags(struct __vorn_debug_channel *channel)
{
    return reinterpret_cast<get_channel_flags_fn>(LOAD_FUNC(__vorn_dbg_get_channel_flags))(channel);
}

int __vorn_dbg_header(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                      const char *function)
{
    return reinterpret_cast<header_fn>(LOAD_FUNC(__vorn_dbg_header))(cls, channel, function);
}

int __vorn_dbg_output(const char *str)
{
    return reinterpret_cast<output_fn>(LOAD_FUNC(__vorn_dbg_output))(str);
}

const char *__vorn_dbg_strdup(const char *str)
{
    return reinterpret_cast<strdup_fn>(LOAD_FUNC(__vorn_dbg_strdup))(str);
}

}  // extern "C"

// ---- the caller side ---------------------------------------------------

int vorn_dbg_vprintf(const char *format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    buffer[sizeof(buffer) - 1] = 0;
    return __vorn_dbg_output(buffer);
}

int vorn_dbg_vlog(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                  const char *function, const char *format, va_list args)
{
    if (*format == '\1') {
        format++;
        function = nullptr;
    }
    int ret = __vorn_dbg_header(cls, channel, function);
    if (ret == -1) return ret;
    return ret + vorn_dbg_vprintf(format, args);
}

int vorn_dbg_log(enum __vorn_debug_class cls, struct __vorn_debug_channel *channel,
                 const char *function, const char *format, ...)
{
    DWORD err = GetLastError();
    va_list args;
    va_start(args, format);
    int ret = vorn_dbg_vlog(cls, channel, function, format, args);
    va_end(args);
    SetLastError(err);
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

const char *vorn_dbgstr_wn(const WCHAR *str, int n)
{
    static const char hex[] = "0123456789abcdef";
    if (!str) return "(null)";
    if (reinterpret_cast<uintptr_t>(str) >> 16 == 0)
        return vorn_dbg_sprintf("#%04x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(str)));
    if (IsBadStringPtrW(str, n)) return "(invalid)";
    if (n == -1) n = static_cast<int>(wcslen(str));

    char buffer[300];
    char *dst = buffer;
    *dst++ = 'L';
    *dst++ = '"';
    int i;
    for (i = 0; i < n; i++) {
        if (i && dst > buffer + 290) break;
        WCHAR c = str[i];
        switch (c) {
        case '\n': *dst++ = '\\'; *dst++ = 'n'; break;
        case '\r': *dst++ = '\\'; *dst++ = 'r'; break;
        case '\t': *dst++ = '\\'; *dst++ = 't'; break;
        case '"': *dst++ = '\\'; *dst++ = '"'; break;
        case '\\': *dst++ = '\\'; *dst++ = '\\'; break;
        default:
            if (c >= ' ' && c <= 126) {
                *dst++ = static_cast<char>(c);
            } else {
                *dst++ = '\\';
                *dst++ = hex[(c >> 12) & 0x0f];
                *dst++ = hex[(c >> 8) & 0x0f];
                *dst++ = hex[(c >> 4) & 0x0f];
                *dst++ = hex[c & 0x0f];
            }
        }
    }
    *dst++ = '"';
    if (i < n) {
        *dst++ = '.';
        *dst++ = '.';
        *dst++ = '.';
    }
    *dst = 0;
    return __vorn_dbg_strdup(buffer);
}
