// FormatMessageW: the platform's own short English texts for every error
// code it can report, one table with the codes of win32/winerror.h, and the
// inserts, escapes and buffers of the documented call.

#include "platform.h"
#include "vorn/debug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

VORN_DEFAULT_DEBUG_CHANNEL(message);

// ---- the system's message texts ----------------------------------------

namespace {

struct system_message {
    DWORD code;
    const WCHAR *text;
};

// One text for every code in win32/winerror.h, in ascending order; short,
// English, without a line end. %1 is the caller's first insert, and the
// only one: callers pass the file name alone, so a %2 would read past it.
constexpr system_message system_messages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_BAD_ENVIRONMENT, u"The environment is incorrect."},
    {ERROR_BAD_FORMAT, u"An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, u"The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_WRITE_PROTECT, u"The media is write protected."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION, u"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_BAD_NETPATH, u"The network path was not found."},
    {ERROR_DEV_NOT_EXIST, u"The specified network resource or device is no longer available."},
    {ERROR_NETNAME_DELETED, u"The specified network name is no longer available."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_CANNOT_MAKE, u"The directory or file cannot be created."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_NO_PROC_SLOTS, u"The system cannot start another process at this time."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    // The platform's own texts for the desktop portal's failures: this one,
    // those of the 1000s, ERROR_DLL_NOT_FOUND and ERROR_NOT_CONNECTED are
    // reported by portal.cpp alone.
    {ERROR_OPEN_FAILED, u"The desktop portal could not open it."},
    {ERROR_BUFFER_OVERFLOW, u"The file name is too long."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_WAIT_NO_CHILDREN, u"There are no child processes to wait for."},
    {ERROR_CHILD_NOT_COMPLETE, u"The %1 application cannot be run on this system."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid."},
    {ERROR_MAX_THRDS_REACHED, u"No more threads can be created in the system."},
    {ERROR_BUSY, u"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, u"%1 is not a valid application."},
    {ERROR_ENVVAR_NOT_FOUND, u"The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {ERROR_NO_DATA, u"The pipe is being closed."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_DIRECTORY, u"The directory name is invalid."},
    {ERROR_NOT_OWNER, u"Attempt to release mutex not owned by caller."},
    {ERROR_TOO_MANY_POSTS, u"Too many posts were made to a semaphore."},
    {ERROR_PARTIAL_COPY, u"Only part of a memory read or write request was completed."},
    {ERROR_MR_MID_NOT_FOUND, u"The system cannot find message text for the message number in the message file."},
    {ERROR_INVALID_ADDRESS, u"Attempt to access invalid address."},
    {ERROR_ARITHMETIC_OVERFLOW, u"Arithmetic result exceeded 32 bits."},
    {ERROR_PIPE_CONNECTED, u"There is a process on other end of the pipe."},
    {ERROR_OPERATION_ABORTED, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, u"Invalid access to memory location."},
    {ERROR_STACK_OVERFLOW, u"Recursion too deep; the stack overflowed."},
    {ERROR_INVALID_FLAGS, u"Invalid flags."},
    {ERROR_UNRECOGNIZED_VOLUME, u"The volume does not contain a recognized file system."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, u"The desktop portal did not answer within 25 seconds."},
    {ERROR_SERVICE_DOES_NOT_EXIST, u"The desktop portal (org.freedesktop.portal.Desktop) is not on the session bus."},
    {ERROR_PROCESS_ABORTED, u"The desktop portal left the session bus before it answered."},
    {ERROR_NO_UNICODE_TRANSLATION, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_NO_ASSOCIATION, u"No application is associated with the specified file for this operation."},
    // Reported for the D-Bus library alone (portal.cpp).
    {ERROR_DLL_NOT_FOUND, u"The D-Bus library libdbus-1.so.3, which the desktop portal is reached through, cannot be loaded."},
    // The platform's own text: what is not connected here is a terminal,
    // for a program that must run in one (Terminal=true).
    {ERROR_DEVICE_NOT_CONNECTED, u"The application must run in a terminal, and no terminal is available for it."},
    {ERROR_CANCELLED, u"The choice of an application was cancelled."},
    {ERROR_CONNECTION_ABORTED, u"The connection to the session bus closed before the desktop portal answered."},
    {ERROR_PRIVILEGE_NOT_HELD, u"A required privilege is not held by the client."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, u"The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The specified resource name cannot be found in the image file."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, u"The specified resource language ID cannot be found in the image file."},
    {ERROR_NOT_ENOUGH_QUOTA, u"Not enough quota is available to process this command."},
    {ERROR_CANT_ACCESS_FILE, u"The file cannot be accessed by the system."},
    {ERROR_CANT_RESOLVE_FILENAME, u"The name of the file cannot be resolved by the system."},
    {ERROR_NOT_CONNECTED, u"There is no session bus to reach the desktop portal through."},
    {ERROR_DEVICE_IN_USE, u"The device is in use by an active process and cannot be disconnected."},
    {ERROR_NOT_A_REPARSE_POINT, u"The file or directory is not a reparse point."},
};

static_assert(std::is_sorted(std::begin(system_messages), std::end(system_messages),
                             [](const system_message &a, const system_message &b) {
                                 return a.code < b.code;
                             }),
              "system_messages must stay in ascending order of code");

/// The table as the binary holds it: the texts end to end, each with its
/// terminator, and beside each code the offset of its text. A table of
/// pointers would be written over by the loader at each start of the
/// process; this one is only read, and only where a message is made.
struct packed_message {
    DWORD code;
    UINT offset;
};

constexpr size_t packed_size = [] {
    size_t size = 0;
    for (const auto &m : system_messages) size += std::char_traits<WCHAR>::length(m.text) + 1;
    return size;
}();

struct packed_messages {
    packed_message index[std::size(system_messages)];
    WCHAR texts[packed_size];
};

constexpr packed_messages pack_system_messages()
{
    packed_messages packed{};
    UINT offset = 0;
    for (size_t i = 0; i < std::size(system_messages); i++) {
        packed.index[i] = {system_messages[i].code, offset};
        for (const WCHAR *ch = system_messages[i].text; *ch; ch++) packed.texts[offset++] = *ch;
        packed.texts[offset++] = 0;
    }
    return packed;
}

constexpr packed_messages packed = pack_system_messages();

VORN_HOT const WCHAR *system_text(DWORD code)
{
    auto end = std::end(packed.index);
    auto found = std::lower_bound(std::begin(packed.index), end, code,
                                  [](const packed_message &m, DWORD c) { return m.code < c; });
    return found != end && found->code == code ? packed.texts + found->offset : nullptr;
}

// ---- inserts -----------------------------------------------------------

/// The caller's arguments: an array of DWORD_PTR, or a va_list read as
/// one value of that size per insert.
struct insert_arguments {
    const DWORD_PTR *array;
    va_list *list;

    DWORD_PTR get(int number) const
    {
        if (array) return array[number - 1];
        va_list ap;
        va_copy(ap, *list);
        DWORD_PTR value = 0;
        for (int i = 0; i < number; i++) value = va_arg(ap, DWORD_PTR);
        va_end(ap);
        return value;
    }
};

/// A printf conversion of an insert ("s", "x", "08lX", "*d" ...), split so that
/// the value can be passed with the size the conversion names.
struct insert_spec {
    std::u16string prefix;  // flags, width and precision
    int stars = 0;          // widths and precisions from further inserts
    bool wide64 = false;    // ll, I64, z or I: a 64-bit value
    bool narrow = false;    // h or S: a narrow string or character
    WCHAR type = 's';
};

bool parse_insert_spec(std::u16string_view text, insert_spec *conversion)
{
    size_t i = 0;
    while (i < text.size() && wcschr(u"-+ #0123456789.*", text[i])) {
        if (text[i] == '*') conversion->stars++;
        conversion->prefix.push_back(text[i++]);
    }
    std::u16string_view length = text.substr(i, text.size() - i - 1);
    if (i == text.size() || conversion->stars > 2) return false;
    conversion->type = text.back();
    conversion->wide64 = length == u"ll" || length == u"I64" || length == u"z" || length == u"I";
    conversion->narrow = length == u"h" || length == u"hh" || conversion->type == 'S' || conversion->type == 'C';
    bool known_length = conversion->wide64 || length.empty() || length == u"h" || length == u"hh" ||
                        length == u"l" || length == u"w" || length == u"I32";
    return known_length && wcschr(u"diuxXocCsS", conversion->type);
}

/// Formats one value with our own swprintf, growing the buffer as needed.
template <typename... Values>
std::u16string format_with(const std::u16string &format, Values... values)
{
    std::u16string out(256, u'\0');
    for (;;) {
        int len = swprintf(out.data(), out.size(), format.c_str(), values...);
        if (len >= 0) return out.substr(0, len);
        if (out.size() > (1u << 24)) return {};
        out.resize(out.size() * 2);
    }
}

template <typename Value>
std::u16string format_value(const std::u16string &format, const int *stars, int count, Value value)
{
    switch (count) {
    case 0: return format_with(format, value);
    case 1: return format_with(format, stars[0], value);
    default: return format_with(format, stars[0], stars[1], value);
    }
}

/// The text of insert `number` with its conversion (the widths of '*' come from
/// the inserts that follow it, as the documented call takes them).
std::u16string format_insert(const insert_spec &conversion, const insert_arguments &args, int number)
{
    int stars[2] = {};
    for (int i = 0; i < conversion.stars; i++) stars[i] = static_cast<int>(args.get(number + i));
    DWORD_PTR value = args.get(number + conversion.stars);
    bool is_string = conversion.type == 's' || conversion.type == 'S';
    bool is_char = conversion.type == 'c' || conversion.type == 'C';
    std::u16string format = u"%" + conversion.prefix + (is_string || is_char ? (conversion.narrow ? u"h" : u"")
                                                  : (conversion.wide64 ? u"ll" : u""));
    format.push_back(is_string || is_char ? (conversion.type == 'S' ? u's' : conversion.type == 'C' ? u'c' : conversion.type)
                                         : conversion.type);
    if (is_string) return format_value(format, stars, conversion.stars, reinterpret_cast<const void *>(value));
    if (conversion.wide64) return format_value(format, stars, conversion.stars, static_cast<long long>(value));
    return format_value(format, stars, conversion.stars, static_cast<int>(value));
}

// ---- expanding a message -----------------------------------------------

struct expansion {
    bool ignore_inserts;
    insert_arguments args;
    bool has_args;
    std::u16string out;
};

/// An insert at p (just past the '%' and its digits' start); returns the
/// text after it, or null (with the last error) when it cannot be done.
const WCHAR *expand_insert(expansion *e, const WCHAR *start, const WCHAR *p)
{
    int number = *p++ - '0';
    if (*p >= '0' && *p <= '9') number = number * 10 + (*p++ - '0');
    std::u16string_view spec_text = u"s";
    if (*p == '!') {
        const WCHAR *end = wcschr(p + 1, '!');
        if (!end) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        spec_text = std::u16string_view(p + 1, end - p - 1);
        p = end + 1;
    }
    if (e->ignore_inserts) {
        e->out.append(start, p - start);
        return p;
    }
    insert_spec conversion;
    if (!e->has_args || !parse_insert_spec(spec_text, &conversion)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    e->out += format_insert(conversion, e->args, number);
    return p;
}

/// Expands the escapes and inserts of a message; false when one is bad.
bool expand_message(expansion *e, const WCHAR *text)
{
    for (const WCHAR *p = text; *p;) {
        if (*p != '%') {
            e->out.push_back(*p++);
            continue;
        }
        const WCHAR *start = p++;
        if (*p >= '1' && *p <= '9') {
            if (!(p = expand_insert(e, start, p))) return false;
            continue;
        }
        switch (*p) {
        case 0: e->out.push_back('%'); continue;
        case '0': return true;  // the end of the message, without a line end
        case 'n': e->out.push_back('\n'); break;
        case 'r': e->out.push_back('\r'); break;
        case 't': e->out.push_back('\t'); break;
        default: e->out.push_back(*p); break;  // %% %. %! and "% "
        }
        p++;
    }
    return true;
}

/// The message to format, or null with the last error.
VORN_HOT const WCHAR *message_source(DWORD flags, LPCVOID source, DWORD id, DWORD language)
{
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<const WCHAR *>(source);
    }
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        // The executable holds string resources, but no message table.
        SetLastError(flags & FORMAT_MESSAGE_FROM_HMODULE ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                         : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The texts are English, which also serves the neutral language.
    if (language && PRIMARYLANGID(language) != 0x00 && PRIMARYLANGID(language) != 0x09) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    const WCHAR *text = system_text(id);
    if (!text) SetLastError(ERROR_MR_MID_NOT_FOUND);
    return text;
}

/// Into the caller's buffer, or a new one that LocalFree releases.
VORN_HOT DWORD deliver_message(DWORD flags, std::u16string_view text, LPWSTR buffer, DWORD size)
{
    size_t units = text.size() + 1;
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto *block = static_cast<WCHAR *>(malloc(std::max<size_t>(units, size) * sizeof(WCHAR)));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        memcpy(block, text.data(), text.size() * sizeof(WCHAR));
        block[text.size()] = 0;
        *reinterpret_cast<WCHAR **>(buffer) = block;
        return static_cast<DWORD>(text.size());
    }
    if (units > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

/// With the maximum width 0xff, the text's own line ends are spaces; only
/// %n breaks a line.
void join_lines(const WCHAR *text, std::u16string *joined)
{
    for (; *text; text++) {
        if (*text == '\r' && text[1] == '\n') text++;
        joined->push_back(*text == '\n' || *text == '\r' ? u' ' : *text);
    }
}

}  // namespace

VORN_HOT DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                     LPWSTR buffer, DWORD size, va_list *arguments)
{
    TRACE("(0x%x, %p, %u, 0x%x, %p, %u, %p)\n", flags, source, id, language, buffer, size,
          static_cast<void *>(arguments));
    DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (!buffer || (width && width != FORMAT_MESSAGE_MAX_WIDTH_MASK)) {
        // Wrapping at a given width is not provided.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR *text = message_source(flags, source, id, language);
    if (!text) return 0;
    // A text without an escape or an insert is its own expansion, and is
    // delivered without memory of its own, as start renders the message of
    // memory run out.
    if (!width && !wcschr(text, '%')) return deliver_message(flags, text, buffer, size);
    std::u16string joined;
    if (width) {
        join_lines(text, &joined);
        text = joined.c_str();
    }
    expansion e{(flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0,
                {(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? reinterpret_cast<const DWORD_PTR *>(arguments)
                                                         : nullptr,
                 (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? nullptr : arguments},
                arguments != nullptr,
                {}};
    if (!expand_message(&e, text)) return 0;
    return deliver_message(flags, e.out, buffer, size);
}
