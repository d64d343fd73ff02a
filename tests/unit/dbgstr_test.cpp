// Quoting wide strings for trace messages, the string probe it relies on,
// and the header's formatter.

#include "trace_fixture.h"

#include "win32/windows.h"

#include <cstdarg>
#include <cstring>
#include <sys/mman.h>

namespace {

/// Two pages, the second one unreadable: strings placed to end at the
/// boundary show how the probe treats memory it must not read.
class guarded_page {
public:
    guarded_page()
    {
        size_ = sysconf(_SC_PAGESIZE);
        base_ = static_cast<char *>(
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + size_, size_, PROT_NONE);
    }
    ~guarded_page() { munmap(base_, 2 * size_); }
    guarded_page(const guarded_page &) = delete;
    guarded_page &operator=(const guarded_page &) = delete;

    /// Copies text (count units, no terminator added) to end at the
    /// unreadable page.
    WCHAR *place_at_end(const WCHAR *text, size_t count)
    {
        auto *at = reinterpret_cast<WCHAR *>(base_ + size_) - count;
        memcpy(at, text, count * sizeof(WCHAR));
        return at;
    }
    const WCHAR *unreadable() const { return reinterpret_cast<const WCHAR *>(base_ + size_); }

private:
    size_t size_;
    char *base_;
};

std::string quoted(const WCHAR *str) { return vorn_dbgstr_w(str); }

}  // namespace

TEST(Dbgstr, QuotesAndEscapes)
{
    struct { std::u16string in; std::string out; } cases[] = {
        {u"", "L\"\""},
        {u"notepad", "L\"notepad\""},
        {u"\t", "L\"\\t\""},
        {u"a\nb\rc", "L\"a\\nb\\rc\""},
        {u"\"q\"", "L\"\\\"q\\\"\""},
        {u"C:\\dir\\", "L\"C:\\\\dir\\\\\""},
        {u"\u00e9", "L\"\\00e9\""},
        {u"\x1f\x7f ~", "L\"\\001f\\007f ~\""},
        {u"\U0001F600", "L\"\\d83d\\de00\""},
        {u"\xfffe", "L\"\\fffe\""},
    };
    for (auto &c : cases) EXPECT_EQ(quoted(c.in.c_str()), c.out);
}

TEST(Dbgstr, LongStringsAreCutAfter289Characters)
{
    struct { std::u16string in; std::string out; } cases[] = {
        {std::u16string(289, u'a'), "L\"" + std::string(289, 'a') + "\""},
        {std::u16string(290, u'a'), "L\"" + std::string(289, 'a') + "\"..."},
        // Escapes count by the bytes they take: 58 of five bytes reach 292.
        {std::u16string(100, u'\u00e9'), "L\"" + [] {
             std::string s;
             for (int i = 0; i < 58; i++) s += "\\00e9";
             return s;
         }() + "\"..."},
    };
    for (auto &c : cases) EXPECT_EQ(quoted(c.in.c_str()), c.out);
    // The longest form fills the 300-byte buffer to its last byte.
    std::u16string worst = std::u16string(288, u'a') + u"\u00e9\u00e9\u00e9";
    EXPECT_EQ(quoted(worst.c_str()).size(), 299u);
}

TEST(Dbgstr, PointersThatAreNotStrings)
{
    guarded_page page;
    EXPECT_EQ(quoted(nullptr), "(null)");
    EXPECT_EQ(quoted(reinterpret_cast<const WCHAR *>(0x0065)), "#0065");
    EXPECT_EQ(quoted(reinterpret_cast<const WCHAR *>(0xbeef)), "#beef");
    EXPECT_EQ(quoted(page.unreadable()), "(invalid)");
    EXPECT_EQ(quoted(page.place_at_end(u"abc", 3)), "(invalid)");
    EXPECT_EQ(quoted(page.place_at_end(u"abc", 4)), "L\"abc\"");
}

TEST(Dbgstr, CountShowsAtMostThatManyCharacters)
{
    guarded_page page;
    EXPECT_EQ(std::string(vorn_dbgstr_wn(u"abcdef", 3)), "L\"abc\"");
    // A count past the terminator stops there and reads nothing beyond it.
    EXPECT_EQ(std::string(vorn_dbgstr_wn(page.place_at_end(u"ab", 3), 100)), "L\"ab\"");
    EXPECT_EQ(std::string(vorn_dbgstr_wn(page.place_at_end(u"abc", 3), 3)), "L\"abc\"");
}

TEST(Dbgstr, LastErrorUnchanged)
{
    guarded_page page;
    SetLastError(0x55);
    vorn_dbgstr_w(page.unreadable());
    vorn_dbgstr_w(u"text");
    EXPECT_EQ(GetLastError(), 0x55u);
}

TEST(IsBadStringPtrW, ReadsOnlyWhatItMay)
{
    guarded_page page;
    EXPECT_FALSE(IsBadStringPtrW(u"readable", static_cast<UINT_PTR>(-1)));
    EXPECT_FALSE(IsBadStringPtrW(page.place_at_end(u"end", 4), static_cast<UINT_PTR>(-1)));
    EXPECT_TRUE(IsBadStringPtrW(page.place_at_end(u"cut", 3), static_cast<UINT_PTR>(-1)));
    EXPECT_FALSE(IsBadStringPtrW(page.place_at_end(u"cut", 3), 3));
    EXPECT_TRUE(IsBadStringPtrW(page.unreadable(), 1));
    EXPECT_FALSE(IsBadStringPtrW(page.unreadable(), 0));
    // Odd addresses: the unit that straddles the boundary cannot be read,
    // so only a terminator before it makes the string readable.
    char *end = const_cast<char *>(reinterpret_cast<const char *>(page.unreadable()));
    auto odd = [&](int back) { return reinterpret_cast<const WCHAR *>(end - back); };
    memcpy(end - 5, "x\0\0\0\0", 5);
    EXPECT_FALSE(IsBadStringPtrW(odd(5), static_cast<UINT_PTR>(-1)));
    memcpy(end - 3, "xyz", 3);
    EXPECT_TRUE(IsBadStringPtrW(odd(3), static_cast<UINT_PTR>(-1)));
    EXPECT_TRUE(IsBadStringPtrW(odd(1), static_cast<UINT_PTR>(-1)));
    // A long string crossing several readable pages.
    std::u16string longer(20000, u'x');
    EXPECT_FALSE(IsBadStringPtrW(longer.c_str(), static_cast<UINT_PTR>(-1)));
}

namespace {

int format(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int format(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = _vsnprintf(buffer, size, format, args);
    va_end(args);
    return ret;
}

}  // namespace

TEST(Vsnprintf, CutTextFillsTheBufferUnterminated)
{
    struct { size_t size; int ret; std::string buffer; } cases[] = {
        {8, 5, std::string("hello\0##", 8)},
        {6, 5, std::string("hello\0", 6)},
        {5, 5, "hello"},   // exactly full: the length, no terminator
        {4, -1, "hell"},  // cut: -1, no terminator
        {0, -1, ""},
    };
    for (auto &c : cases) {
        char buffer[8];
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(format(buffer, c.size, "%s", "hello"), c.ret) << c.size;
        EXPECT_EQ(std::string(buffer, c.buffer.size()), c.buffer) << c.size;
    }
}
