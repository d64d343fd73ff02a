// The launcher's only way of speaking to the user: messages on standard
// output, never standard error, and every fatal one ends with exit code 1.

#include "start.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

void output(const WCHAR *message)
{
    if (!message[0]) return;
    DWORD count;
    DWORD wlen = static_cast<DWORD>(wcslen(message));
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, nullptr)) return;

    // Not a console: bytes in the OEM code page, sized and converted alike.
    // A message fits the buffer on the stack (the usage text alone may
    // not), so that writing one takes no memory: the message of memory
    // run out is one of them.
    int len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, nullptr, 0, nullptr, nullptr);
    char on_stack[1024];
    char *mesA = len <= static_cast<int>(sizeof(on_stack)) ? on_stack : static_cast<char *>(malloc(len));
    if (!mesA) return;
    WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, nullptr, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, nullptr);
    if (mesA != on_stack) free(mesA);
}

namespace {

/// The system's text for error_code, filename its insert: into text (size
/// characters) when it fits, else into a buffer of its own that *text
/// then points to (LocalFree releases it). 0 when there is no text.
VORN_HOT DWORD system_text(DWORD error_code, const WCHAR *filename, WCHAR **text, DWORD size)
{
    DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(filename)};
    auto *arguments = reinterpret_cast<va_list *>(args);
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    DWORD status = FormatMessageW(flags, nullptr, error_code, 0, *text, size, arguments);
    if (status || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return status;
    return FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error_code, 0,
                          reinterpret_cast<LPWSTR>(text), 0, arguments);
}

}  // namespace

void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename)
{
    output(msg);
    output(u": ");
    // On the stack, where every text fits but one whose insert is a long
    // file name: the text of memory run out takes no memory.
    constexpr DWORD on_stack_size = 512;
    WCHAR on_stack[on_stack_size];
    WCHAR *lpMsgBuf = on_stack;
    if (system_text(error_code, filename, &lpMsgBuf, on_stack_size)) {
        output(lpMsgBuf);
        if (lpMsgBuf != on_stack) LocalFree(lpMsgBuf);
        output(u"\n");
    } else {
        ERR("FormatMessage failed\n");
    }
    ExitProcess(1);
}

void load_message(int which, WCHAR (&msg)[message_size], const char *caller)
{
    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(nullptr), which, msg, message_size))
        ERR_AS(caller, "LoadString failed, error %ld\n", static_cast<long>(GetLastError()));
}

void fatal_string_error(int which, DWORD error_code, const WCHAR *filename)
{
    WCHAR msg[message_size];
    load_message(which, msg, __func__);
    fatal_error(msg, error_code, filename);
}

void fatal_string(int which)
{
    WCHAR msg[message_size];
    load_message(which, msg, __func__);
    output(msg);
    ExitProcess(1);
}

void usage(void) { fatal_string(STRING_USAGE); }

// ---- out of memory ------------------------------------------------------

prepared_message out_of_memory_message;

namespace {

/// Whether the system's out-of-memory text has an insert, which the name
/// of the file fills; until it is known, it is taken to have one.
bool text_names_file = true;

/// Whether the system's text for error_code has an insert: with the
/// inserts left as written, a '%' shows.
VORN_HOT bool has_insert(DWORD error_code)
{
    WCHAR text[512];
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error_code, 0, text, std::size(text), nullptr);
    return !len || wcschr(text, '%');
}

}  // namespace

VORN_HOT void prepare_out_of_memory(const WCHAR *filename)
{
    // A text that names no file, once rendered, serves every name.
    if (out_of_memory_message.size && !text_names_file) return;
    // The line as fatal_error writes it, in one piece (no code page here
    // keeps a state from one conversion to the next, so that its bytes are
    // those of fatal_error's four writes), in a frame no deeper than the
    // launch's own: the read-only form of the string, and the system's
    // text formatted in place after it.
    const WCHAR *msg = nullptr;
    int msg_len = LoadStringW(GetModuleHandleW(nullptr), STRING_START_FAILED,
                              reinterpret_cast<LPWSTR>(&msg), 0);
    if (!msg_len) ERR("LoadString failed, error %ld\n", static_cast<long>(GetLastError()));
    WCHAR line[512];
    int len = swprintf(line, std::size(line), u"%.*s: ", msg_len, msg_len ? msg : u"");
    if (len < 0) return;
    // Room for the line feed is kept.
    WCHAR *system = line + len;
    DWORD room = static_cast<DWORD>(std::size(line) - len - 1);
    if (DWORD system_len = system_text(ERROR_OUTOFMEMORY, filename, &system, room)) {
        if (system != line + len) {
            LocalFree(system);
            return;
        }
        len += system_len;
        line[len++] = '\n';
    }

    // Rendered apart and then taken over whole, so that a failure while
    // this one renders still finds the one before; so does a line too long
    // for the room here, which only a long file name as the text's insert
    // could make.
    char bytes[sizeof(out_of_memory_message.bytes)];
    int size = WideCharToMultiByte(GetOEMCP(), 0, line, len, bytes, sizeof(bytes), nullptr, nullptr);
    if (!size) return;
    memcpy(out_of_memory_message.bytes, bytes, size);
    out_of_memory_message.size = size;
    text_names_file = has_insert(ERROR_OUTOFMEMORY);
}

void fatal_out_of_memory()
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out_of_memory_message.bytes,
              static_cast<DWORD>(out_of_memory_message.size), &written, nullptr);
    ExitProcess(1);
}
