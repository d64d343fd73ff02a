// VORNDEBUG: which classes each channel gets, the channel's cached flags
// byte, and the sorted option table.

#include "trace_fixture.h"

#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using ConfigTest = TraceTest;

TEST_F(ConfigTest, ValuesGiveTheseFlags)
{
    // The default is 0x03. In these rows err is bit 0x02, warn 0x04 and trace 0x08, so
    // "trace+start" gives 0x03 | 0x08 = 0x0b and "err-start" leaves 0x01. A second option for the
    // same channel changes the first one's flags: "warn+start,trace+start" gives 0x03 | 0x04 |
    // 0x08 = 0x0f.
    struct {
        std::optional<std::string> value;
        unsigned char start, other;
    } cases[] = {
        {std::nullopt, 0x03, 0x03},
        {"", 0x03, 0x03},
        {"warn+all", 0x07, 0x07},
        {"+all", 0xff, 0xff},
        {"-all", 0x00, 0x00},
        {"trace+start", 0x0b, 0x03},
        {"start", 0xff, 0x03},
        {"+start", 0xff, 0x03},
        {"-start", 0x00, 0x03},
        {"err-start", 0x01, 0x03},
        // An option starts from the default as it is when the option is made.
        {"trace+start,warn+all", 0x0b, 0x07},
        {"warn+all,trace+start", 0x0f, 0x07},
        {"warn+start,trace+start", 0x0f, 0x03},
        {"-all,trace+start", 0x08, 0x00},
        // Ignored: no class matches, a blank before the sign, another
        // channel's name, empty items and names.
        {"xyz+start", 0x03, 0x03},
        {"Trace+start", 0x03, 0x03},
        {" trace+start", 0x03, 0x03},
        {"+START", 0x03, 0x03},
        {",,trace+start,", 0x0b, 0x03},
        {"trace+,+,-", 0x03, 0x03},
        {"trace+start,trace-start", 0x03, 0x03},
    };
    for (auto &c : cases) {
        configure(c.value);
        // Channels are made anew for each case, since a query can cache the default in the
        // channel's own byte and would then hide the next configuration.
        auto start = make_channel("start");
        auto other = make_channel("other");
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EXPECT_EQ(__vorn_dbg_get_channel_flags(&start), c.start);
        EXPECT_EQ(__vorn_dbg_get_channel_flags(&other), c.other);
    }
}

TEST_F(ConfigTest, NamesAreTakenWholeAndUpToFourteenCharacters)
{
    // The first sign ends the class, so "warn+a+b" sets warn on the channel "a+b". Names keep
    // their case: "+START" serves START here but leaves start alone in the test above.
    configure("warn+a+b,+START,+abcdefghijklmn,+abcdefghijklmno");
    auto plus = make_channel("a+b");
    auto upper = make_channel("START");
    auto fourteen = make_channel("abcdefghijklmn");
    EXPECT_EQ(__vorn_dbg_get_channel_flags(&plus), 0x07);
    EXPECT_EQ(__vorn_dbg_get_channel_flags(&upper), 0xff);
    EXPECT_EQ(__vorn_dbg_get_channel_flags(&fourteen), 0xff);
    EXPECT_EQ(vorn_debug_option_count(), 3);  // the 15-character name is not one
}

TEST_F(ConfigTest, ChannelWithoutOptionCachesTheDefault)
{
    auto channel = make_channel("start");
    // The default 0x03 lacks the trace bit, so no header is written and -1 comes back; the same
    // call replaces the initial 0xff with 0x03.
    EXPECT_EQ(__vorn_dbg_header(__VORN_DBCL_TRACE, &channel, "f"), -1);
    EXPECT_EQ(channel.flags, 0x03);
}

TEST_F(ConfigTest, ChannelWithOptionKeepsItsInitialByte)
{
    configure("trace+start");
    auto channel = make_channel("start");
    // Repeated queries must keep giving 0x0b although the channel's byte stays 0xff, so the answer
    // has to come from the option and not from the byte.
    for (int i = 0; i < 3; i++) EXPECT_EQ(__vorn_dbg_get_channel_flags(&channel), 0x0b);
    EXPECT_EQ(channel.flags, 0xff);
}

TEST_F(ConfigTest, ReadOnceForTheProcess)
{
    auto channel = make_channel("start");
    EXPECT_EQ(__vorn_dbg_get_channel_flags(&channel), 0x03);
    // Set directly, because configure() would also reset the configuration and force a new read.
    // The second channel is needed since the first has already cached 0x03.
    setenv("VORNDEBUG", "+start", 1);
    auto fresh = make_channel("start");
    EXPECT_EQ(__vorn_dbg_get_channel_flags(&fresh), 0x03);
}

TEST_F(ConfigTest, TableGrowsByDoublingAndStaysSorted)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) names.push_back("ch" + std::to_string(i));
    // A fixed seed makes a failing order repeatable.
    std::mt19937 random(7);
    // The counts sit on and just past each limit: 16 options fit in 16, the 17th takes the table
    // to 32 and the 33rd to 64.
    struct { int count, capacity; } steps[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {40, 64}};
    for (auto step : steps) {
        // Shuffled so that the options do not arrive in sorted order, which would hide a broken
        // insertion.
        std::shuffle(names.begin(), names.end(), random);
        std::string value;
        for (int i = 0; i < step.count; i++) value += (i ? ",+" : "+") + names[i];
        configure(value);
        // The configuration is read at the first query, not by configure(), so the table must be
        // provoked into being before its count is checked. This channel has no option of its own.
        auto probe = make_channel("unlisted");
        __vorn_dbg_get_channel_flags(&probe);
        ASSERT_EQ(vorn_debug_option_count(), step.count);
        EXPECT_EQ(vorn_debug_option_capacity(), step.capacity) << step.count << " options";
        for (int i = 1; i < step.count; i++)
            EXPECT_LT(strcmp(vorn_debug_option(i - 1)->name, vorn_debug_option(i)->name), 0);
        // Every named channel is found by the binary search.
        for (int i = 0; i < step.count; i++) {
            auto channel = make_channel(names[i].c_str());
            EXPECT_EQ(__vorn_dbg_get_channel_flags(&channel), 0xff) << names[i];
        }
    }
}

TEST_F(ConfigTest, TimestampAndPidArePseudoChannels)
{
    // Both pseudo channels can be switched on by name, or through a default that includes trace.
    for (const char *value : {"+timestamp,+pid", "trace+all"}) {
        configure(value);
        stderr_capture err;
        auto channel = make_channel("start");
        EXPECT_GT(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, "f"), 0);
        std::string header = err.take();
        char expected[64];
        snprintf(expected, sizeof(expected), ":%04x:%04x:err:start:f ",
                 static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()));
        ASSERT_GE(header.size(), 4u) << value;
        // "%3u.%03u:" then the pid and the thread id.
        size_t dot = header.find('.');
        ASSERT_NE(dot, std::string::npos) << header;
        EXPECT_GE(dot, 3u) << header;
        // Skips the dot and three digits of milliseconds, so the rest begins at the colon before
        // the process id. The time itself varies and is checked just for its shape.
        EXPECT_EQ(header.substr(dot + 4), expected) << header;
    }
}

TEST_F(ConfigTest, LastErrorSurvivesTheConfigurationRead)
{
    // The first query reads the configuration (heap calls). The binding's
    // own lookups are checked in a fresh process (tests/host/trace_client).
    configure("+a,+b,+c,+d,+e,+f,+g,+h,+i,+j,+k,+l,+m,+n,+o,+p,+q,+r");
    // The 18 options above exceed the first capacity of 16, so the read also has to grow the table
    // while keeping the last error.
    auto channel = make_channel("start");
    SetLastError(0x1234);
    __vorn_dbg_get_channel_flags(&channel);
    EXPECT_EQ(GetLastError(), 0x1234u);
    // A different value from the first, so that a leftover 0x1234 cannot pass. Trace is off for
    // this channel, and the log call must keep the error in that case too.
    SetLastError(0x4321);
    vorn_dbg_log(__VORN_DBCL_TRACE, &channel, "f", "%s\n", vorn_dbgstr_w(u"x"));
    EXPECT_EQ(GetLastError(), 0x4321u);
}
