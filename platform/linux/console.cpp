// The console: standard handles, writing to a terminal or to any other fd,
// the code page of the locale's character set, and the conversions between
// UTF-16 and code pages (UTF-8 by our own codec, the others by iconv).

#include "platform.h"
#include "vorn/debug.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <new>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(console);

namespace {

// ---- standard handles --------------------------------------------------

/// Whether start was given this fd open. Asked at the first use, not at
/// start-up: an fd that start opened itself, reusing the number of one it
/// was given closed, is close-on-exec (every fd start opens is), while one
/// it was given cannot be, since it came through exec.
bool given_open(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

vorn::std_stream *std_stream_of(int fd)
{
    // Made in place and never destroyed: the handles are valid for the
    // life of the process, and making them takes no memory, so that a
    // message saying memory ran out can still be written through them.
    alignas(vorn::std_stream) static unsigned char storage[3][sizeof(vorn::std_stream)];
    static vorn::std_stream *const streams[3] = {new (storage[0]) vorn::std_stream(0),
                                                 new (storage[1]) vorn::std_stream(1),
                                                 new (storage[2]) vorn::std_stream(2)};
    return streams[fd];
}

// ---- writing -----------------------------------------------------------

/// Takes back the SIGPIPE that a write to a pipe without reader raised
/// while it was blocked, unless one was pending before (then it is not ours).
void consume_own_sigpipe(const sigset_t &pipe_set, bool was_pending)
{
    if (was_pending) return;
    timespec no_wait{};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {}
}

/// Writes len bytes, after EINTR and short writes too; *written counts what
/// went out. 0 on success, else the errno of the failing write.
int write_fully(int fd, const char *data, size_t len, size_t *written)
{
    *written = 0;
    while (*written < len) {
        ssize_t n = write(fd, data + *written, len - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        *written += n;
    }
    return 0;
}

/// write_fully with SIGPIPE blocked in this thread: a reader that has gone
/// is EPIPE, not the end of start. The disposition is left alone, so that
/// children still start with SIGPIPE at its default.
int write_all(int fd, const char *data, size_t len, size_t *written)
{
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    int err = write_fully(fd, data, len, written);
    if (err == EPIPE) consume_own_sigpipe(pipe_set, was_pending);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return err;
}

// ---- code pages --------------------------------------------------------

struct code_page {
    UINT id;
    // In place, not pointers: a table of pointers is written over by the
    // loader at every start, a table of characters is only read.
    char iconv_name[16];  // also the code set's name in a locale
    char aliases[32];     // other names, normalised, separated by spaces
};

// Windows' own numbers where it has one. The few code sets that Windows
// lacks get numbers of the ISO 8859 pattern, or ones of the platform's own
// (65100 and up).
constexpr code_page code_pages[] = {
    {CP_UTF8, "UTF-8", "utf8"},
    {20127, "ANSI_X3.4-1968", "ascii usascii ansix341968 646"},
    {28591, "ISO-8859-1", "iso88591 latin1"},
    {28592, "ISO-8859-2", "iso88592 latin2"},
    {28593, "ISO-8859-3", "iso88593"},
    {28594, "ISO-8859-4", "iso88594"},
    {28595, "ISO-8859-5", "iso88595"},
    {28596, "ISO-8859-6", "iso88596"},
    {28597, "ISO-8859-7", "iso88597"},
    {28598, "ISO-8859-8", "iso88598"},
    {28599, "ISO-8859-9", "iso88599 latin5"},
    {28600, "ISO-8859-10", "iso885910"},
    {28603, "ISO-8859-13", "iso885913"},
    {28604, "ISO-8859-14", "iso885914"},
    {28605, "ISO-8859-15", "iso885915 latin9"},
    {28606, "ISO-8859-16", "iso885916"},
    {20866, "KOI8-R", "koi8r"},
    {21866, "KOI8-U", "koi8u"},
    {866, "IBM866", "ibm866 cp866"},
    {874, "TIS-620", "tis620 cp874"},
    {932, "SHIFT_JIS", "sjis shiftjis cp932"},
    {936, "GBK", "gbk gb2312 cp936 euccn"},
    {949, "UHC", "uhc cp949"},
    {950, "BIG5", "big5 cp950"},
    {951, "BIG5-HKSCS", "big5hkscs"},
    {1250, "CP1250", "cp1250 windows1250"},
    {1251, "CP1251", "cp1251 windows1251"},
    {1252, "CP1252", "cp1252 windows1252"},
    {1253, "CP1253", "cp1253 windows1253"},
    {1254, "CP1254", "cp1254 windows1254"},
    {1255, "CP1255", "cp1255 windows1255"},
    {1256, "CP1256", "cp1256 windows1256"},
    {1257, "CP1257", "cp1257 windows1257"},
    {1258, "CP1258", "cp1258 windows1258"},
    {20932, "EUC-JP", "eucjp ujis"},
    {51949, "EUC-KR", "euckr"},
    {51950, "EUC-TW", "euctw"},
    {54936, "GB18030", "gb18030"},
    {65100, "GEORGIAN-PS", "georgianps"},
    {65101, "ARMSCII-8", "armscii8"},
    {65102, "KOI8-T", "koi8t"},
    {65103, "TCVN5712-1", "tcvn tcvn57121 tcvn5712"},
};

// glibc's default code set for a locale named without one, where it is not
// ISO-8859-1. A country entry is tried before its language's.
struct default_code_set {
    char locale[8];
    UINT code_page;
};

constexpr default_code_set default_code_sets[] = {
    {"ar", 28596}, {"be", 1251}, {"bg", 1251}, {"bs", 28592}, {"cs", 28592},
    {"cy", 28604}, {"el", 28597}, {"he", 28598}, {"iw", 28598}, {"hr", 28592},
    {"hu", 28592}, {"hy", 65101}, {"ja", 20932}, {"ka", 65100}, {"ko", 51949},
    {"ku", 28599}, {"lg", 28600}, {"lt", 28603}, {"lv", 28603}, {"mi", 28603},
    {"mk", 28595}, {"mt", 28593}, {"pl", 28592}, {"ro", 28592}, {"ru", 28595},
    {"ru_UA", 21866}, {"sk", 28592}, {"sl", 28592}, {"tg", 65102}, {"th", 874},
    {"tr", 28599}, {"uk", 21866}, {"yi", 1255}, {"zh", 936}, {"zh_TW", 950},
    {"zh_HK", 951},
};

/// Lower case, letters and digits only, as glibc compares code set names.
std::string normalise_code_set(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

bool has_word(const char *words, const std::string &word)
{
    std::string_view list(words);
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find(' ', pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos) == word) return true;
        pos = end + 1;
    }
    return false;
}

const code_page *find_code_page(UINT id)
{
    for (auto &cp : code_pages) {
        if (cp.id == id) return &cp;
    }
    return nullptr;
}

UINT code_page_of_code_set(std::string_view name)
{
    std::string wanted = normalise_code_set(name);
    for (auto &cp : code_pages) {
        if (has_word(cp.aliases, wanted)) return cp.id;
    }
    WARN("unknown code set %s, taken as UTF-8\n", std::string(name).c_str());
    return CP_UTF8;
}

UINT default_code_page(std::string_view language_and_country)
{
    std::string_view language = language_and_country.substr(0, language_and_country.find('_'));
    for (auto key : {language_and_country, language}) {
        for (auto &entry : default_code_sets) {
            if (key == entry.locale) return entry.code_page;
        }
    }
    return 28591;
}

/// The code page that a locale value (language[_COUNTRY][.codeset][@modifier])
/// names, whether or not that locale is installed.
UINT code_page_of_locale(std::string_view value)
{
    size_t at = value.find('@');
    std::string_view modifier = at == std::string_view::npos ? "" : value.substr(at + 1);
    std::string_view name = value.substr(0, at);
    size_t dot = name.find('.');
    if (dot != std::string_view::npos) return code_page_of_code_set(name.substr(dot + 1));
    if (name == "C" || name == "POSIX") return CP_UTF8;
    if (modifier == "euro") return 28605;
    return default_code_page(name);
}

const char *ctype_locale()
{
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

// ---- conversions through iconv -----------------------------------------

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char *utf16_native = "UTF-16LE";
#else
constexpr const char *utf16_native = "UTF-16BE";
#endif

bool is_escaped_byte(char16_t unit) { return unit >= 0xdc80 && unit <= 0xdcff; }
bool is_high_surrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

/// Units of text from pos on that iconv can take whole: no escaped byte and
/// no lone surrogate.
size_t clean_run(std::u16string_view text, size_t pos)
{
    size_t i = pos;
    while (i < text.size()) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            i += 2;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            break;
        } else {
            i++;
        }
    }
    return i - pos;
}

/// One iconv call's worth, growing out as needed. Returns the errno that
/// stopped it (0 when all input was taken).
int iconv_into(iconv_t cd, char **in, size_t *in_left, std::string *out)
{
    for (;;) {
        size_t used = out->size();
        out->resize(used + *in_left * 4 + 16);
        char *dst = out->data() + used;
        size_t dst_left = out->size() - used;
        size_t r = iconv(cd, in, in_left, &dst, &dst_left);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        out->resize(out->size() - dst_left);
        if (err != E2BIG) return err;
    }
}

/// Flushes a stateful encoding back to its initial state.
void iconv_reset(iconv_t cd, std::string *out)
{
    char buffer[16];
    char *dst = buffer;
    size_t left = sizeof(buffer);
    iconv(cd, nullptr, nullptr, &dst, &left);
    out->append(buffer, sizeof(buffer) - left);
}

struct encode_state {
    iconv_t cd;
    std::string_view default_char;
    bool used_default = false;
    std::string out;
};

/// The invisible marks that only steer the direction of a line (a
/// left-to-right mark in a right-to-left message, say): where the target
/// has no byte for one, leaving it out keeps the text as it reads, where a
/// default character would show in the middle of it.
bool is_direction_mark(char16_t ch)
{
    return ch == 0x061c || ch == 0x200e || ch == 0x200f || (ch >= 0x202a && ch <= 0x202e) ||
           (ch >= 0x2066 && ch <= 0x2069);
}

/// Converts a clean run; a character the target lacks becomes the default.
void encode_run(encode_state *state, std::u16string_view run)
{
    char *in = const_cast<char *>(reinterpret_cast<const char *>(run.data()));
    size_t in_left = run.size() * sizeof(char16_t);
    while (in_left) {
        if (iconv_into(state->cd, &in, &in_left, &state->out) == 0) break;
        // EILSEQ: not in the target. Skip the character, a pair or a unit.
        auto *unit = reinterpret_cast<const char16_t *>(in);
        size_t skip = is_high_surrogate(*unit) && in_left >= 4 ? 4 : 2;
        in += skip;
        in_left -= skip;
        if (skip == 2 && is_direction_mark(*unit)) continue;
        state->out.append(state->default_char);
        state->used_default = true;
    }
    iconv_reset(state->cd, &state->out);
}

void encode_with_iconv(encode_state *state, std::u16string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t run = clean_run(text, i);
        if (run) {
            encode_run(state, text.substr(i, run));
            i += run;
        } else if (is_escaped_byte(text[i])) {
            state->out.push_back(static_cast<char>(text[i++] - 0xdc00));
        } else {
            state->out.append(state->default_char);
            state->used_default = true;
            i++;
        }
    }
}

/// Decodes bytes; a byte that is not of the code set becomes its escape.
std::u16string decode_with_iconv(iconv_t cd, std::string_view bytes)
{
    std::string wide;
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left) {
        if (iconv_into(cd, &in, &in_left, &wide) == 0) break;
        auto byte = static_cast<unsigned char>(*in);
        char16_t escape = byte >= 0x80 ? 0xdc00 + byte : 0xfffd;
        wide.append(reinterpret_cast<const char *>(&escape), sizeof(escape));
        in++;
        in_left--;
    }
    std::u16string out(wide.size() / sizeof(char16_t), u'\0');
    memcpy(out.data(), wide.data(), out.size() * sizeof(char16_t));
    return out;
}

// ---- the two calls' shared checks --------------------------------------

UINT resolve_code_page(UINT code_page)
{
    return code_page == CP_ACP || code_page == CP_OEMCP ? GetOEMCP() : code_page;
}

/// Checks the arguments both conversions share and resolves the code page;
/// nullptr (with the last error) on bad ones. CP_UTF8 gives a code_page
/// entry too.
const code_page *checked_code_page(UINT *code_page, DWORD flags, const void *src, int src_len,
                                   const void *dst, int dst_len)
{
    if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags) {
        SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    *code_page = resolve_code_page(*code_page);
    const struct code_page *cp = find_code_page(*code_page);
    if (!cp) SetLastError(ERROR_INVALID_PARAMETER);
    return cp;
}

/// The documented result: the size when asked for it, else the count
/// copied, or 0 with ERROR_INSUFFICIENT_BUFFER.
template <typename Char>
int deliver(const std::basic_string<Char> &text, Char *dst, int dst_len)
{
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    int len = static_cast<int>(text.size());
    if (dst_len == 0) return len;
    if (len > dst_len) {
        memcpy(dst, text.data(), dst_len * sizeof(Char));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, text.data(), len * sizeof(Char));
    return len;
}

}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which)
{
    int fd;
    switch (which) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    // A process started without this fd has no standard handle: NULL,
    // and the last error is left alone, as documented.
    static const bool open[3] = {given_open(0), given_open(1), given_open(2)};
    return open[fd] ? std_stream_of(fd) : nullptr;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD len, LPDWORD written,
                      LPVOID overlapped)
{
    TRACE("(%p, %p, %u, %p, %p)\n", handle, buffer, len, written, overlapped);
    if (written) *written = 0;
    auto *stream = vorn::handle_cast<vorn::std_stream>(handle);
    if (!stream) return FALSE;
    if (overlapped || (len && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t done;
    int err = write_all(stream->fd, static_cast<const char *>(buffer), len, &done);
    if (written) *written = static_cast<DWORD>(done);
    if (err) {
        vorn::set_last_error_from_errno(err);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE handle, const void *buffer, DWORD len, LPDWORD written,
                          LPVOID reserved)
{
    TRACE("(%p, %s, %u)\n", handle, vorn_dbgstr_wn(static_cast<const WCHAR *>(buffer), len), len);
    if (written) *written = 0;
    auto *stream = vorn::handle_cast<vorn::std_stream>(handle);
    if (!stream) return FALSE;
    if (!isatty(stream->fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!len) return TRUE;
    int size = WideCharToMultiByte(CP_OEMCP, 0, static_cast<const WCHAR *>(buffer), len,
                                   nullptr, 0, nullptr, nullptr);
    if (!size) return FALSE;
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_OEMCP, 0, static_cast<const WCHAR *>(buffer), len, bytes.data(), size,
                        nullptr, nullptr);
    size_t done;
    if (int err = write_all(stream->fd, bytes.data(), bytes.size(), &done)) {
        vorn::set_last_error_from_errno(err);
        return FALSE;
    }
    if (written) *written = len;
    return TRUE;
}

UINT WINAPI GetOEMCP(void)
{
    const char *locale = ctype_locale();
    return locale ? code_page_of_locale(locale) : CP_UTF8;
}

// The console and the programs around it share one character set.
UINT WINAPI GetACP(void) { return GetOEMCP(); }

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len, LPSTR dst,
                               int dst_len, LPCSTR default_char, LPBOOL used_default_char)
{
    const struct code_page *cp = checked_code_page(&code_page, flags, src, src_len, dst, dst_len);
    if (!cp) return 0;
    if (code_page == CP_UTF8 && (default_char || used_default_char)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the terminator is converted too.
    std::u16string_view text(src, src_len < 0 ? wcslen(src) + 1 : src_len);
    if (code_page == CP_UTF8) return deliver(vorn::encode_utf8(text), dst, dst_len);

    iconv_t cd = iconv_open(cp->iconv_name, utf16_native);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        vorn::set_last_error_from_errno(errno);
        return 0;
    }
    // The default is one character, a single byte in the code pages here.
    std::string_view fallback = default_char && *default_char ? std::string_view(default_char, 1) : "?";
    encode_state state{cd, fallback, false, {}};
    encode_with_iconv(&state, text);
    iconv_close(cd);
    if (used_default_char) *used_default_char = state.used_default;
    return deliver(state.out, dst, dst_len);
}

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_len, LPWSTR dst,
                               int dst_len)
{
    const struct code_page *cp = checked_code_page(&code_page, flags, src, src_len, dst, dst_len);
    if (!cp) return 0;
    std::string_view bytes(src, src_len < 0 ? strlen(src) + 1 : src_len);
    if (code_page == CP_UTF8) return deliver(vorn::utf8_to_wide(bytes), dst, dst_len);

    iconv_t cd = iconv_open(utf16_native, cp->iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        vorn::set_last_error_from_errno(errno);
        return 0;
    }
    std::u16string text = decode_with_iconv(cd, bytes);
    iconv_close(cd);
    return deliver(text, dst, dst_len);
}
