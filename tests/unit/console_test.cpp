// Standard handles, writing, the locale's code page and the conversions
// between UTF-16 and code pages.

#include "platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

/// Sets locale variables for one test and puts the old values back.
class locale_env : public ::testing::Test {
protected:
    // In order of precedence. The index links each name to its slot in saved_ and to the values
    // array of the test below, so the order must stay the same in all three.
    static constexpr const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};

    void SetUp() override
    {
        for (auto *name : names) {
            const char *value = getenv(name);
            // The value is copied before unsetenv, since getenv's pointer may not survive a change
            // of the environment. nullopt stands for unset, which is not the same as set but
            // empty.
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // GoogleTest runs this after a failed assertion as well, so the locale of one test does not
    // leak into the next.
    void TearDown() override
    {
        for (size_t i = 0; i < std::size(names); i++) {
            if (saved_[i]) setenv(names[i], saved_[i]->c_str(), 1);
            else unsetenv(names[i]);
        }
    }

private:
    std::vector<std::optional<std::string>> saved_;
};

using CodePage = locale_env;

TEST_F(CodePage, ComesFromTheCodeSetTheLocaleNames)
{
    // The names come in loose spellings: utf8, koi8u and iso88591 have to be found without their
    // usual hyphens. An unknown modifier such as @foo is passed over, so tr_TR keeps its 28599; an
    // unknown code set falls back to UTF-8.
    struct { const char *lc_all, *lc_ctype, *lang; UINT cp; } cases[] = {
        {nullptr, nullptr, nullptr, CP_UTF8},
        {nullptr, nullptr, "C", CP_UTF8},
        {nullptr, nullptr, "POSIX", CP_UTF8},
        {nullptr, nullptr, "C.UTF-8", CP_UTF8},
        {nullptr, nullptr, "de_DE.utf8", CP_UTF8},
        {nullptr, nullptr, "ru_RU.KOI8-R", 20866},
        {nullptr, nullptr, "uk_UA.koi8u", 21866},
        {nullptr, nullptr, "en_US.ISO-8859-15", 28605},
        {nullptr, nullptr, "fr_FR.iso88591", 28591},
        {nullptr, nullptr, "ja_JP.eucJP", 20932},
        {nullptr, nullptr, "ru_RU.CP1251", 1251},
        // No code set: glibc's default for the locale.
        {nullptr, nullptr, "de_DE", 28591},
        {nullptr, nullptr, "de_DE@euro", 28605},
        {nullptr, nullptr, "ru_RU", 28595},
        {nullptr, nullptr, "ru_UA", 21866},
        {nullptr, nullptr, "pl_PL", 28592},
        {nullptr, nullptr, "zh_TW", 950},
        {nullptr, nullptr, "tr_TR@foo", 28599},
        // LC_ALL, then LC_CTYPE, then LANG; an empty one does not count.
        {nullptr, "ru_RU.KOI8-R", "de_DE.UTF-8", 20866},
        {"fr_FR.ISO-8859-1", "ru_RU.KOI8-R", "de_DE.UTF-8", 28591},
        {"", "", "ru_RU.KOI8-R", 20866},
        {nullptr, nullptr, "xx_XX.NO-SUCH-SET", CP_UTF8},
    };
    for (auto &c : cases) {
        const char *values[] = {c.lc_all, c.lc_ctype, c.lang};
        for (size_t i = 0; i < 3; i++) {
            if (values[i]) setenv(names[i], values[i], 1);
            else unsetenv(names[i]);
        }
        // The answer has to follow the environment on each call; a code page cached in the first
        // row would fail the later ones.
        EXPECT_EQ(GetOEMCP(), c.cp) << (c.lc_all ? c.lc_all : "-") << " "
                                    << (c.lc_ctype ? c.lc_ctype : "-") << " "
                                    << (c.lang ? c.lang : "-");
        EXPECT_EQ(GetACP(), GetOEMCP());
    }
}

TEST_F(CodePage, AcpAndOemcpMeanTheLocalesCodePage)
{
    setenv("LANG", "ru_RU.KOI8-R", 1);
    char out[8];
    // One byte shows that the locale's page was used: U+044F is d1 in KOI8-R but takes two bytes
    // in UTF-8.
    EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, u"\u044f", 1, out, 8, nullptr, nullptr), 1);
    EXPECT_EQ(out[0], '\xd1');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u044f", 1, out, 8, nullptr, nullptr), 1);
    EXPECT_EQ(out[0], '\xd1');
}

/// Both passes, checked to agree; the bytes of the second.
std::string to_bytes(UINT cp, std::u16string_view text, BOOL *used_default = nullptr)
{
    // A null buffer of size 0 asks for the length only. text must not be empty, because a source
    // length of 0 is an error.
    int size = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    // Four spare bytes let the second pass write more than the first one announced, so a
    // disagreement shows in the count instead of as a buffer error.
    std::string out(size + 4, '#');
    int written = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()),
                                      out.data(), static_cast<int>(out.size()), nullptr,
                                      used_default);
    EXPECT_EQ(written, size) << "the size pass and the conversion pass disagree";
    out.resize(written);
    // With room for the longest form, UTF-8 goes straight into the buffer.
    std::string roomy(3 * text.size(), '#');
    // Three bytes per UTF-16 unit are the most UTF-8 needs: a surrogate pair takes four bytes for
    // two units. This call sets used_default last, so its value is the one the caller sees.
    roomy.resize(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()),
                                     roomy.data(), static_cast<int>(roomy.size()), nullptr,
                                     used_default));
    EXPECT_EQ(roomy, out) << "a buffer with room to spare gives other bytes";
    return out;
}

TEST(WideCharToMultiByte, ConvertsEveryCodePageAndKeepsEscapedBytes)
{
    // U+DC80 to U+DCFF stand for the raw bytes 80 to ff, so \xdcff gives ff, while \xdc10 lies
    // outside that range and becomes U+FFFD. Code page 28598 has U+200E as fd and keeps it; 28596
    // lacks it and drops it. The literal a\xd800 is cut before b, which the hex escape would
    // otherwise take in.
    struct { UINT cp; std::u16string text; std::string bytes; } cases[] = {
        {CP_UTF8, u"a\u00e9\u20ac\U0001F600", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // A byte that was not UTF-8 comes back as that byte.
        {CP_UTF8, u"x\xdcff\xdc80y", "x\xff\x80y"},
        // Any other lone surrogate cannot be encoded: U+FFFD.
        {CP_UTF8, u"\xd800!\xdc10", "\xef\xbf\xbd!\xef\xbf\xbd"},
        {20866, u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xf0\xd2\xc9\xd7\xc5\xd4"},
        // Not in KOI8-R: a question mark each, a pair as one character.
        {20866, u"\u00e9\u0430\U0001F600", "?\xc1?"},
        {28591, u"caf\u00e9 \u20ac", "caf\xe9 ?"},
        {28591, u"\xdc80\xdcff", "\x80\xff"},
        {28591, u"a\xd800" "b", "a?b"},
        {28605, u"\u20ac", "\xa4"},
        {932, u"\u65e5\u672c", "\x93\xfa\x96\x7b"},
        // A pair is one character for iconv as well.
        {54936, u"a\U0001F600", "a\x94\x39\xfc\x36"},
        // A direction mark the code page lacks is left out, not shown.
        {28596, u"\u0627\u200e/?", "\xc7/?"},
        {28598, u"\u05d0\u200e/?", "\xe0\xfd/?"},
        {20866, u"a\u200fb\u2067c\u2069", "abc"},
    };
    for (auto &c : cases) EXPECT_EQ(to_bytes(c.cp, c.text), c.bytes) << c.cp;
}

TEST(WideCharToMultiByte, ReportsTheDefaultCharacterAndTakesAnother)
{
    BOOL used = FALSE;
    EXPECT_EQ(to_bytes(28591, u"abc", &used), "abc");
    EXPECT_FALSE(used);
    EXPECT_EQ(to_bytes(28591, u"\u20ac", &used), "?");
    EXPECT_TRUE(used);
    // A direction mark left out uses no default character.
    EXPECT_EQ(to_bytes(28591, u"a\u200e", &used), "a");
    // used was TRUE after the euro sign, so the call has to store FALSE and not just leave the
    // variable alone.
    EXPECT_FALSE(used);
    char out[4];
    EXPECT_EQ(WideCharToMultiByte(28591, 0, u"\u20acx", 2, out, 4, "*", nullptr), 2);
    EXPECT_EQ(std::string(out, 2), "*x");
}

TEST(WideCharToMultiByte, MinusOneConvertsTheTerminatorToo)
{
    char out[8];
    // Two letters and the terminator make 3, in the size pass as well as in the conversion.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, out, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(WideCharToMultiByte(28591, 0, u"ab", -1, out, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(out, "ab");
}

TEST(WideCharToMultiByte, FailsAsDocumented)
{
    char out[2];
    // abc needs three bytes and out has two. The rows with a bad flag or code page pass the same
    // short buffer, so those checks have to win over the size check.
    struct { UINT cp; DWORD flags; const WCHAR *src; int src_len; char *dst; int dst_len;
             const char *def; DWORD error; } cases[] = {
        {CP_UTF8, 0, u"abc", 3, out, 2, nullptr, ERROR_INSUFFICIENT_BUFFER},
        {20866, 0, u"abc", 3, out, 2, nullptr, ERROR_INSUFFICIENT_BUFFER},
        {CP_UTF8, 0, nullptr, 3, out, 2, nullptr, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"abc", 0, out, 2, nullptr, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"abc", -2, out, 2, nullptr, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"abc", 3, nullptr, 2, nullptr, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"abc", 3, out, -1, nullptr, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"abc", 3, out, 2, "?", ERROR_INVALID_PARAMETER},
        {12345, 0, u"abc", 3, out, 2, nullptr, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0x400, u"abc", 3, out, 2, nullptr, ERROR_INVALID_FLAGS},
    };
    for (auto &c : cases) {
        // Neighbouring rows expect the same code, so an error left from the row before must not
        // count.
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.cp, c.flags, c.src, c.src_len, c.dst, c.dst_len, c.def,
                                      nullptr), 0);
        EXPECT_EQ(GetLastError(), c.error) << c.cp << " " << c.src_len << " " << c.dst_len;
    }
}

TEST(MultiByteToWideChar, DecodesAndEscapesWhatIsNotOfTheCodeSet)
{
    // This is the reverse of the escapes above: a byte that does not decode, such as ff, becomes
    // U+DCFF. A character cut off at the end is escaped too, as c3 in UTF-8 and the lead byte 81
    // in 932 show.
    struct { UINT cp; std::string bytes; std::u16string text; } cases[] = {
        {CP_UTF8, "a\xc3\xa9", u"a\u00e9"},
        {CP_UTF8, "a\xff\xc3", u"a\xdcff\xdcc3"},
        {20866, "\xf0\xd2", u"\u041f\u0440"},
        {932, "\x93\xfa\x81", u"\u65e5\xdc81"},
        {54936, "a\x94\x39\xfc\x36", u"a\U0001F600"},
    };
    for (auto &c : cases) {
        int size = MultiByteToWideChar(c.cp, 0, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                       nullptr, 0);
        std::u16string out(size, u'\0');
        EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                      out.data(), size), size);
        EXPECT_EQ(out, c.text) << c.cp;
    }
}

// ---- writing to the standard handles -----------------------------------

/// Puts fd over standard output for one test and takes it back after.
class redirected_stdout {
public:
    explicit redirected_stdout(int fd) : saved_(dup(1))
    {
        // Text still buffered in stdout would otherwise be flushed later into fd. For the same
        // reason the tests keep results in variables and check them after the block: a failure
        // message printed inside would go to the pipe.
        fflush(stdout);
        dup2(fd, 1);
    }
    ~redirected_stdout()
    {
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

TEST(WriteFile, WritesEverythingThroughShortWrites)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 1 MiB is far more than a Linux pipe holds by default (64 KiB), so the writer has to wait for
    // the reader again and again. The repeating alphabet shows pieces that are out of place.
    std::string data(1 << 20, 'x');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
    std::string received;
    // The reader has to be started before the write, or the write would wait forever on a full
    // pipe.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        // Small reads, so the writer sees the pipe full many times.
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) received.append(buffer, n);
    });
    DWORD written = 0;
    BOOL ok;
    {
        redirected_stdout redirect(fds[1]);
        // Descriptor 1 is now the only write end. The destructor gives it up, read returns 0 and
        // the thread ends; with fds[1] left open, join would hang.
        close(fds[1]);
        ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data.data(), data.size(), &written,
                       nullptr);
    }
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(received, data);
}

TEST(WriteFile, PipeWithoutReaderIsAnErrorNotTheEndOfTheProcess)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    struct sigaction before;
    sigaction(SIGPIPE, nullptr, &before);
    // The 7 shows that a failed call still stores a count, namely 0.
    DWORD written = 7;
    BOOL ok;
    {
        redirected_stdout redirect(fds[1]);
        close(fds[1]);
        SetLastError(0);
        ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "abc", 3, &written, nullptr);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(written, 0u);
    // Nothing left behind: no pending SIGPIPE, the mask and the disposition
    // as they were (children inherit both).
    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    struct sigaction after;
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(WriteFile, ErrorsBecomeWin32Codes)
{
    // Every write to /dev/full fails with ENOSPC, which has to come out as ERROR_DISK_FULL. The
    // null count pointer is allowed.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    BOOL ok;
    {
        redirected_stdout redirect(full);
        ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "abc", 3, nullptr, nullptr);
    }
    close(full);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));

    int dummy = 0;
    // An address that was not handed out as a handle has to be refused, not used as one.
    EXPECT_FALSE(WriteFile(&dummy, "abc", 3, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(nullptr, "abc", 3, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(StdHandles, AreTheThreeStreamsAndCannotBeClosed)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    EXPECT_NE(GetStdHandle(STD_INPUT_HANDLE), out);
    EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), out);
    EXPECT_EQ(vorn::handle_cast<vorn::std_stream>(out)->fd, 1);
    // The refused close leaves the handle in place, and the next call returns the same one.
    EXPECT_FALSE(CloseHandle(out));
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    EXPECT_EQ(GetStdHandle(42), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WriteConsoleW, RefusesWhatIsNotATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    DWORD count = 9;
    BOOL ok;
    {
        redirected_stdout redirect(fds[1]);
        ok = WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), u"abc", 3, &count, nullptr);
    }
    // The redirect has already ended, so this closes the last write end. read then returns 0 for
    // an empty pipe instead of blocking.
    close(fds[1]);
    char buffer[8];
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read(fds[0], buffer, sizeof(buffer)), 0) << "nothing may reach the pipe";
    close(fds[0]);
}

}  // namespace
