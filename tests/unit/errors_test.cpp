// FormatMessageW: the platform's texts for its error codes, inserts and
// escapes, and the ways of handing the text back.

#include "platform.h"
#include "vorn/debug.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Runs FormatMessageW over system codes and message strings and compares the text, the returned
// length and the last error with expected values. Most tests go through format, which lets the
// call allocate the text and turns a return of 0 into nullopt, so success and failure can be
// compared in one expression. system_message narrows that to a system code with a single insert.
// format_from_list covers the other route, a caller's buffer filled from a real va_list. Where an
// error code is checked, the last error is first set to 0, so the value read must come from the
// call under test.
constexpr DWORD system_flags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY;

/// The text FormatMessageW allocates, or nullopt when it returns 0.
std::optional<std::u16string> format(DWORD flags, const void *source, DWORD id,
                                     const DWORD_PTR *args)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter takes the address of this pointer,
    // hence the cast; callers of format must include that flag.
    WCHAR *text = nullptr;
    DWORD len = FormatMessageW(flags, source, id, 0, reinterpret_cast<LPWSTR>(&text), 0,
                               reinterpret_cast<va_list *>(const_cast<DWORD_PTR *>(args)));
    // Returning here skips LocalFree, as a failed call has handed over no text.
    if (!len) return std::nullopt;
    std::u16string result(text);
    // The copy stops at the first terminator, so equal sizes show that the returned length leaves
    // the terminator out and that no null lies inside the text.
    EXPECT_EQ(result.size(), len);
    LocalFree(text);
    return result;
}

std::optional<std::u16string> system_message(DWORD code, const WCHAR *insert = u"")
{
    // One slot only, so a text reached through here may refer to %1 and no higher insert.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(insert)};
    return format(system_flags, nullptr, code, args);
}

TEST(FormatMessageW, SystemTextsWithTheFileNameInserted)
{
    struct { DWORD code; const WCHAR *insert; std::u16string text; } cases[] = {
        {ERROR_FILE_NOT_FOUND, u"x", u"The system cannot find the file specified."},
        {ERROR_OUTOFMEMORY, u"x", u"Not enough memory resources are available to complete this operation."},
        {ERROR_DIRECTORY, u"x", u"The directory name is invalid."},
        {ERROR_ENVVAR_NOT_FOUND, u"x", u"The system could not find the environment option that was entered."},
        {ERROR_NO_ASSOCIATION, u"x", u"No application is associated with the specified file for this operation."},
        {ERROR_BAD_EXE_FORMAT, u"Z:\\tmp\\a b.exe", u"Z:\\tmp\\a b.exe is not a valid application."},
        // A byte that was not UTF-8 stays its escape, for the output to restore.
        {ERROR_BAD_EXE_FORMAT, u"Z:\\t\xdcff\xdc80", u"Z:\\t\xdcff\xdc80 is not a valid application."},
        // An insert is never read again as a message.
        {ERROR_BAD_EXE_FORMAT, u"%1%2%n", u"%1%2%n is not a valid application."},
    };
    for (auto &c : cases) EXPECT_EQ(system_message(c.code, c.insert), c.text) << c.code;
}

TEST(FormatMessageW, EveryDeclaredErrorCodeHasAText)
{
    // Cuts the path of this source before its last "tests/" to get the source root:
    // "/src/tests/unit/errors_test.cpp" becomes "/src/api/win32/winerror.h".
    std::string header = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("tests/")) +
                         "api/win32/winerror.h";
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::string line;
    int codes = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string define, name;
        unsigned long code;
        // Keeps lines such as "#define ERROR_X 2". An include guard has no third word and a
        // non-numeric value fails the extraction, so both are skipped; rfind with position 0 gives
        // 0 only when the name begins with ERROR_.
        if (!(words >> define >> name >> code) || define != "#define" || name.rfind("ERROR_", 0))
            continue;
        codes++;
        auto text = system_message(code);
        ASSERT_TRUE(text) << name << " has no text";
        EXPECT_FALSE(text->empty()) << name;
        EXPECT_NE(text->back(), u'\n') << name << " ends in a line break";
        // Read unexpanded, because in the formatted text an insert would already have been
        // replaced.
        auto raw = format(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                              FORMAT_MESSAGE_IGNORE_INSERTS,
                          nullptr, code, nullptr);
        for (WCHAR digit = u'2'; digit <= u'9'; digit++) {
            EXPECT_EQ(raw->find(std::u16string(u"%") + digit), std::u16string::npos)
                << name << " has an insert beyond the one file name";
        }
    }
    // Without this, a header in which no line matched would let the loop pass with nothing
    // checked.
    EXPECT_GT(codes, 0);
}

TEST(FormatMessageW, CodeWithoutTextFails)
{
    SetLastError(0);
    EXPECT_EQ(system_message(0xdead), std::nullopt);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(system_message(0x8007), std::nullopt);
}

TEST(FormatMessageW, InsertsEscapesAndPrintfSpecs)
{
    const DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                        FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // Inserts count from 1, one slot each. The star in %5!*d! takes slot 5 as the width, 6, and
    // prints the slot after it, 42, giving four spaces and "42". Slot 4 printed with u shows its
    // low 32 bits: 4294967296 - 5 = 4294967291.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"one"), 255, reinterpret_cast<DWORD_PTR>("narrow"),
                        static_cast<DWORD_PTR>(-5), 6, 42, 'Q'};
    struct { const WCHAR *message; std::u16string text; } cases[] = {
        {u"%1 and %1", u"one and one"},
        {u"[%1!5s!][%1!-5s!][%1!.2s!]", u"[  one][one  ][on]"},
        {u"%2!x! %2!X! %2!04d! %2!o!", u"ff FF 0255 377"},
        {u"%3!hs! %3!S!", u"narrow narrow"},
        {u"%4!d! %4!u!", u"-5 4294967291"},
        {u"[%5!*d!]", u"[    42]"},
        {u"%7!c!", u"Q"},
        {u"100%% %. %! % x", u"100% . ! \u0020x"},
        {u"a%nb%rc%td", u"a\nb\rc\td"},
        {u"cut%0here", u"cut"},
    };
    for (auto &c : cases) EXPECT_EQ(format(flags, c.message, 0, args), c.text) << debugstr_w(c.message);
}

TEST(FormatMessageW, IgnoreInsertsKeepsThemAsWritten)
{
    auto text = format(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, ERROR_BAD_EXE_FORMAT, nullptr);
    EXPECT_EQ(text, u"%1 is not a valid application.");
    // Ignoring inserts does not switch off the other escapes: %% still becomes a single %, while
    // %1!x! and %2 stay.
    text = format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                      FORMAT_MESSAGE_IGNORE_INSERTS,
                  u"%1!x! %% %2", 0, nullptr);
    EXPECT_EQ(text, u"%1!x! % %2");
}

TEST(FormatMessageW, InsertWithoutArgumentsOrWithABadSpecFails)
{
    SetLastError(0);
    // Neither an argument array nor a list is given, yet this text contains %1.
    EXPECT_EQ(format(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                     ERROR_BAD_EXE_FORMAT, nullptr),
              std::nullopt);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD_PTR args[] = {1};
    // An unsupported conversion, then two specs without their closing exclamation mark.
    for (const WCHAR *message : {u"%1!n!", u"%1!x", u"%1!lld"}) {
        EXPECT_EQ(format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                             FORMAT_MESSAGE_ARGUMENT_ARRAY,
                         message, 0, args),
                  std::nullopt)
            << debugstr_w(message);
    }
}

// Variadic so that the call gets a true va_list; with no FORMAT_MESSAGE_ARGUMENT_ARRAY flag, the
// last parameter is read as a pointer to one.
DWORD format_from_list(WCHAR *buffer, DWORD size, const WCHAR *message, ...)
{
    va_list ap;
    va_start(ap, message);
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, message, 0, 0, buffer, size, &ap);
    va_end(ap);
    return len;
}

TEST(FormatMessageW, CallersBufferAndVaList)
{
    WCHAR buffer[16];
    // The message names %2 before %1, but the list can only be walked in order: the int 7 has to
    // be fetched first, then the string.
    EXPECT_EQ(format_from_list(buffer, 16, u"%2-%1!d!", 7, u"b"), 3u);
    EXPECT_EQ(std::u16string(buffer), u"b-7");
    SetLastError(0);
    // "b-7" fills all three places and leaves none for the terminator, so the call fails.
    EXPECT_EQ(format_from_list(buffer, 3, u"%2-%1!d!", 7, u"b"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A text without escapes or inserts, which is delivered as it is: the
    // terminator needs its room too.
    EXPECT_EQ(format_from_list(buffer, 4, u"abc"), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    SetLastError(0);
    EXPECT_EQ(format_from_list(buffer, 3, u"abc"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(FormatMessageW, MaximumWidthJoinsTheTextsLines)
{
    // Line breaks written in the message turn into one space each, with \r\n counting as one
    // break, while %n still starts a new line.
    auto text = format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       u"one\ntwo\r\nthree%nfour", 0, nullptr);
    EXPECT_EQ(text, u"one two three\nfour");
}

}  // namespace
