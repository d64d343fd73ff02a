// The fallback back end's header, output and copy ring, and the trace
// statement's inline gate.

#include "trace_fixture.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Uses the id of the calling thread, so it must run on the thread whose output is expected. Four
// hex digits are the minimum, not a limit: id 4660 gives "1234:" and id 70000 gives "11170:".
std::string thread_prefix()
{
    char text[16];
    snprintf(text, sizeof(text), "%04x:", static_cast<unsigned>(gettid()));
    return text;
}

// Declared apart from the definition because GCC does not take the attribute on a definition. With
// it the compiler checks the arguments against the format.
int err_line(__vorn_debug_channel *channel, const char *function, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int err_line(__vorn_debug_channel *channel, const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = vorn_dbg_vlog(__VORN_DBCL_ERR, channel, function, format, args);
    va_end(args);
    return ret;
}

}  // namespace

using HeaderTest = TraceTest;

TEST_F(HeaderTest, ThreadIdClassChannelAndFunction)
{
    stderr_capture err;
    auto channel = make_channel("start");
    std::string expected = thread_prefix() + "err:start:fatal_string ";
    // The return value is the number of bytes written, the trailing space included.
    EXPECT_EQ(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, "fatal_string"),
              static_cast<int>(expected.size()));
    EXPECT_EQ(err.take(), expected);
}

TEST_F(HeaderTest, DisabledClassWritesNothing)
{
    stderr_capture err;
    auto channel = make_channel("start");
    EXPECT_EQ(__vorn_dbg_header(__VORN_DBCL_WARN, &channel, "f"), -1);
    EXPECT_EQ(vorn_dbg_log(__VORN_DBCL_TRACE, &channel, "f", "never\n"), -1);
    EXPECT_EQ(err.take(), "");
}

TEST_F(HeaderTest, NoFunctionOrNoClassLeavesOnlyTheIds)
{
    configure("+start");  // all eight bits, the one of class 7 included
    stderr_capture err;
    auto channel = make_channel("start");
    EXPECT_GT(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, nullptr), 0);
    EXPECT_EQ(err.take(), thread_prefix());
    EXPECT_GT(__vorn_dbg_header(__VORN_DBCL_INIT, &channel, "f"), 0);
    EXPECT_EQ(err.take(), thread_prefix());
    // Class 40 has no bit among the eight flags, so it counts as disabled even though every bit is
    // set here.
    EXPECT_EQ(__vorn_dbg_header(static_cast<__vorn_debug_class>(40), &channel, "f"), -1);
    // A format that begins with byte 1 has no function part.
    vorn_dbg_log(__VORN_DBCL_ERR, &channel, "f", "\1bare\n");
    EXPECT_EQ(err.take(), thread_prefix() + "bare\n");
}

TEST_F(HeaderTest, LongHeaderIsCutInsideItsBuffer)
{
    // The two options lengthen the part before the class, and the 400-byte function name then
    // takes the header past its limit. What is cut is the end of the name, so the last byte is an
    // 'f' and the closing space is gone.
    configure("+timestamp,+pid");
    stderr_capture err;
    auto channel = make_channel("abcdefghijklmn");
    std::string function(400, 'f');
    int written = __vorn_dbg_header(__VORN_DBCL_ERR, &channel, function.c_str());
    std::string header = err.take();
    EXPECT_EQ(written, 199);
    ASSERT_EQ(header.size(), 199u);
    EXPECT_NE(header.find(":err:abcdefghijklmn:ffff"), std::string::npos) << header;
    EXPECT_EQ(header.back(), 'f');
}

using LineTest = TraceTest;

TEST_F(LineTest, OpenLineContinuesOnlyOnItsOwnThread)
{
    stderr_capture err;
    auto channel = make_channel("start");
    // No newline, so the line stays open and belongs to this thread. Until it is closed, headers
    // from this thread return 0 and write nothing.
    EXPECT_EQ(__vorn_dbg_output("open"), 4);
    EXPECT_EQ(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, "f"), 0);
    EXPECT_EQ(__vorn_dbg_output(""), 0);  // changes nothing
    EXPECT_EQ(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, "f"), 0);
    EXPECT_EQ(err.take(), "open");

    // Filled in on the other thread, since the prefix depends on the thread id, and read only
    // after the join.
    std::string other;
    std::thread([&] {
        other = thread_prefix() + "err:start:g ";
        EXPECT_EQ(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, "g"),
                  static_cast<int>(other.size()));
        EXPECT_EQ(__vorn_dbg_output("closed\n"), 7);  // from any thread
    }).join();
    EXPECT_EQ(err.take(), other + "closed\n");
    EXPECT_GT(__vorn_dbg_header(__VORN_DBCL_ERR, &channel, "f"), 0);
    EXPECT_EQ(err.take(), thread_prefix() + "err:start:f ");
}

TEST_F(LineTest, MessageOver1023BytesIsCutAndLeavesTheLineOpen)
{
    stderr_capture err;
    auto channel = make_channel("start");
    std::string header = thread_prefix() + "err:start:f ";
    std::string message(2000, 'm');
    // The newline is byte 2001 of the message and falls to the cut at 1023, so the line stays
    // open. The next message therefore comes without a header, its own newline closes the line,
    // and the third has a header again.
    EXPECT_EQ(err_line(&channel, "f", "%s\n", message.c_str()),
              static_cast<int>(header.size()) + 1023);
    EXPECT_EQ(err.take(), header + message.substr(0, 1023));
    err_line(&channel, "f", "next\n");
    EXPECT_EQ(err.take(), "next\n");
    err_line(&channel, "f", "after\n");
    EXPECT_EQ(err.take(), header + "after\n");
}

TEST_F(LineTest, LogWritesHeaderThenMessage)
{
    stderr_capture err;
    auto channel = make_channel("start");
    err_line(&channel, "parse_command_line", "Unknown option '%s'\n", vorn_dbgstr_w(u"/foo"));
    EXPECT_EQ(err.take(), thread_prefix() + "err:start:parse_command_line Unknown option 'L\"/foo\"'\n");
}

// ---- the gate ------------------------------------------------------------

namespace {
// All bits set means not yet asked: the first statement of any class passes the inline test and
// goes to the back end, which stores the real flags here.
struct __vorn_debug_channel __vorn_dbch_gate = {0xff, "gate"};
int evaluated;
// The side effect counts how often a statement evaluated its arguments, and the printed number
// tells which evaluation wrote a line.
int count() { return ++evaluated; }
}  // namespace

using GateTest = TraceTest;

TEST_F(GateTest, DisabledStatementEvaluatesNothing)
{
    stderr_capture err;
    __vorn_dbch_gate.flags = 0xff;
    evaluated = 0;
    TRACE_(gate, "%d\n", count());  // the first one reaches the back end
    EXPECT_EQ(evaluated, 1);
    // Asking the back end replaced 0xff with the default classes, so the thousand statements that
    // follow stop at the inline test without calling count.
    EXPECT_EQ(__vorn_dbch_gate.flags, 0x03);
    for (int i = 0; i < 1000; i++) TRACE_(gate, "%d %s\n", count(), vorn_dbgstr_w(u"x"));
    EXPECT_EQ(evaluated, 1);
    ERR_(gate, "%d\n", count());
    EXPECT_EQ(evaluated, 2);
    EXPECT_EQ(err.take(), thread_prefix() + "err:gate:TestBody 2\n");
}

TEST_F(GateTest, CachedFlagsAloneDecide)
{
    // The table would enable trace on gate; the cached byte says no, so the
    // statement must not reach the back end at all.
    configure("trace+gate");
    stderr_capture err;
    __vorn_dbch_gate.flags = 0x03;
    evaluated = 0;
    TRACE_(gate, "%d\n", count());
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(err.take(), "");
    // Back to the unasked state: now the statement reaches the back end, and the table enables it.
    __vorn_dbch_gate.flags = 0xff;
    TRACE_(gate, "%d\n", count());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(err.take(), thread_prefix() + "trace:gate:TestBody 1\n");
}

namespace {
struct __vorn_debug_channel __vorn_dbch_platform = {1 << __VORN_DBCL_INIT, "platform"};
}  // namespace

// A platform channel starts with no class: its statements ask the back end
// before anything is evaluated, the first one too; an enabled class is
// evaluated and written as on any channel.
TEST_F(GateTest, PlatformChannelEvaluatesNothingWhileDisabled)
{
    stderr_capture err;
    __vorn_dbch_platform.flags = 1 << __VORN_DBCL_INIT;
    evaluated = 0;
    for (int i = 0; i < 3; i++) TRACE_(platform, "%d %s\n", count(), vorn_dbgstr_w(u"x"));
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(__vorn_dbch_platform.flags, 0x03);
    ERR_(platform, "%d\n", count());
    EXPECT_EQ(err.take(), thread_prefix() + "err:platform:TestBody 1\n");

    // With an option of its own, the channel keeps asking: the table decides.
    configure("trace+platform,-all");
    // The statements above left 0x03 cached, which would stop TRACE_ before it asked the new
    // table.
    __vorn_dbch_platform.flags = 1 << __VORN_DBCL_INIT;
    TRACE_(platform, "%d\n", count());
    WARN_(platform, "%d\n", count());
    // ERR_ made it 1 and TRACE_ made it 2; the disabled WARN_ added nothing.
    EXPECT_EQ(evaluated, 2);
    EXPECT_EQ(__vorn_dbch_platform.flags, 1 << __VORN_DBCL_INIT);
    EXPECT_EQ(err.take(), thread_prefix() + "trace:platform:TestBody 2\n");
    EXPECT_TRUE(TRACE_ON(platform));
    EXPECT_FALSE(WARN_ON(platform));
}

// ---- the copy ring ---------------------------------------------------------

namespace {

// Compares addresses, not text, so a copy already freed can be looked for without reading it.
bool ring_holds(const char *copy)
{
    for (int i = 0; i < 32; i++) {
        if (vorn_debug_ring_slot(i) == copy) return true;
    }
    return false;
}

// Afterwards none of the 32 slots is empty, so each further copy displaces exactly one. The tests
// that count frees need this, because earlier tests may have left the ring partly filled.
void fill_ring()
{
    for (int i = 0; i < 32; i++) __vorn_dbg_strdup("filler");
}

}  // namespace

TEST(RingTest, ThirtyThirdCopyFreesTheFirst)
{
    fill_ring();
    long frees = vorn_debug_ring_frees();
    std::vector<const char *> copies;
    for (int i = 0; i < 32; i++) copies.push_back(__vorn_dbg_strdup(std::to_string(i).c_str()));
    EXPECT_EQ(vorn_debug_ring_frees(), frees + 32);
    for (int i = 0; i < 32; i++) {
        EXPECT_STREQ(copies[i], std::to_string(i).c_str());
        EXPECT_TRUE(ring_holds(copies[i])) << i;
    }
    __vorn_dbg_strdup("33rd");
    EXPECT_EQ(vorn_debug_ring_frees(), frees + 33);
    // The 33rd copy went into the slot of the oldest one; the other 31 stay, as the loop below
    // checks.
    EXPECT_FALSE(ring_holds(copies[0]));
    for (int i = 1; i < 32; i++) EXPECT_TRUE(ring_holds(copies[i])) << i;
}

TEST(RingTest, FormattedValueIsCutTo199Bytes)
{
    std::string value(300, 'v');
    EXPECT_EQ(std::string(vorn_dbg_sprintf("%s", value.c_str())), value.substr(0, 199));
    EXPECT_STREQ(vorn_dbg_sprintf("#%04x", 0x65u), "#0065");
}

// Also built and run under ThreadSanitizer (START_TSAN).
TEST(TraceThreads, ConcurrentCopiesFreeEachDisplacedOneOnce)
{
    fill_ring();
    long frees = vorn_debug_ring_frees();
    // 100000 copies in all. With the ring full beforehand, the same number of frees is due, so a
    // displaced copy that was missed or freed twice would show in the count.
    constexpr int threads = 8, per_thread = 12500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            std::string text = "thread " + std::to_string(t);
            // With other threads copying too, 31 further copies may come at
            // any moment: the returned copy is not read here.
            for (int i = 0; i < per_thread; i++) __vorn_dbg_strdup(text.c_str());
        });
    }
    for (auto &w : workers) w.join();
    EXPECT_EQ(vorn_debug_ring_frees(), frees + threads * per_thread);
    // A set keeps equal pointers once, so 32 entries mean that no two slots hold the same copy.
    std::set<const char *> held;
    for (int i = 0; i < 32; i++) held.insert(vorn_debug_ring_slot(i));
    EXPECT_EQ(held.size(), 32u);
    EXPECT_EQ(held.count(nullptr), 0u);
}

using TraceThreadsConfig = TraceTest;

TEST_F(TraceThreadsConfig, FirstQueriesFromManyThreadsSeeOneTable)
{
    std::string value;
    // The value begins with a comma, and the empty option before it is not counted: the total
    // checked at the end is 40.
    for (int i = 0; i < 40; i++) value += ",trace+c" + std::to_string(i);
    configure(value);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; t++) {
        workers.emplace_back([&, t] {
            // The threads wait here so that their first queries come as close together as
            // possible, while the table may still be unbuilt.
            while (!go.load()) {}
            // Spreads the queries over the table, from c0 to c35, so a thread that saw only its
            // beginning would miss its option.
            auto channel = make_channel(("c" + std::to_string(t * 5)).c_str());
            auto plain = make_channel("plain");
            // 0x0b is the default 0x03 plus 0x08, the bit for trace. The channel with no option
            // gets 0x03 and also has it stored in its flags.
            if (__vorn_dbg_get_channel_flags(&channel) != 0x0b) wrong++;
            if (__vorn_dbg_get_channel_flags(&plain) != 0x03 || plain.flags != 0x03) wrong++;
        });
    }
    go = true;
    for (auto &w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(vorn_debug_option_count(), 40);
}
