// The MIME database on caches that update-mime-database builds from small
// package files, one rule at a time: globs, magic, the contents choosing
// among globs, the kinds of files, aliases and subclasses, several
// directories merged; then caches cut short, of other versions, or corrupt
// in one entry, each passed over with a warn line while the others answer.

#include "freedesktop/mime.h"
#include "mime_fixture.h"
#include "trace_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using mime_fixture::make_data_dir;
using mime_fixture::read_file;
using vorn::freedesktop::mime_database;
using list = std::vector<std::string>;

std::span<const unsigned char> as_bytes(std::string_view s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

/// Each test has a folder of its own and the shell channel's warn lines on.
class MimeTest : public TraceTest {
protected:
    void SetUp() override
    {
        TraceTest::SetUp();
        configure("warn+shell");
    }

    /// A database of one data directory with these types.
    mime_database database(std::string_view types)
    {
        return mime_database(std::vector<std::string>{make_data_dir(root, next_name(), types)});
    }

    std::string next_name() { return "data" + std::to_string(count_++); }

    temp_dir root;

private:
    int count_ = 0;
};

// ---- globs ------------------------------------------------------------------

TEST_F(MimeTest, GlobsByTheOrderGioFollows)
{
    mime_database db = database(mime_fixture::glob_rules);
    struct {
        const char *name;
        list types;
    } cases[] = {
        {"makefile", {"t/literal"}},
        {"MakeFile", {"t/literal"}},  // literals ignore case unless told otherwise
        {"Core", {"t/cs-literal"}},
        {"core", {}},
        {"lit.q", {"t/lit-q"}},  // a literal name beats any other glob, whatever its weight
        {"A.TXT", {"t/txt"}},
        {"x.tar.gz", {"t/tgz"}},  // the longest suffix
        // Folded, the name has the long suffix; as it is, only the short one.
        {"x.Tar.gz", {"t/tgz", "t/gz"}},
        {"a.c", {"t/c"}},
        {"a.C", {"t/cpp"}},
        {"A.c", {"t/c"}},
        // One suffix glob: the name's own patterns still count, the folded
        // name's do not.
        {"readme.c", {"t/c", "t/readme"}},
        {"README.c", {"t/c"}},
        {"README", {"t/readme"}},
        // Two: the folded and the exact name's suffix both matched.
        {"readme.txt", {"t/txt"}},
        {"readme.TXT", {"t/txt", "t/readme"}},
        {"a.w", {"t/w80", "t/w50"}},  // weights order the types, and keep both
        {"libx.so.1", {"t/so", "t/num"}},
        {"x.ärger", {"t/uml"}},
        {"x.ÄRGER", {}},  // only ASCII letters are folded
        {"some/dir/a.txt", {"t/txt"}},
        {"a.txt.bak", {}},
        {"", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(db.glob_types(c.name), c.types) << c.name;

    EXPECT_EQ(db.type_of_name("a.w"), "t/w80");
    EXPECT_EQ(db.type_of_name("nothing"), "application/octet-stream");
    EXPECT_EQ(db.type_of_name("folder.txt/"), "inode/directory");
}

// ---- magic ------------------------------------------------------------------

/// The bytes of a host-order number, after a lead byte that no rule takes.
template <class T>
std::string host_order(T value)
{
    std::string out(1 + sizeof(T), '#');
    memcpy(out.data() + 1, &value, sizeof(T));
    return out;
}

TEST_F(MimeTest, MagicOfEveryKind)
{
    mime_database db = database(mime_fixture::magic_rules);
    struct {
        std::string head;
        const char *type;
    } cases[] = {
        {"STR", "m/string"},
        {"....RNG", "m/range"},
        {"........RNG", "m/range"},  // the range's last offset
        {".........RNG", "text/plain"},
        {"\xa7", "m/byte"},
        {"\xb0", "text/plain"},  // outside the mask
        {"B1", "m/big16"},
        {"1B", "text/plain"},
        {"B32A", "m/big32"},
        {"L1", "m/little16"},
        {"L332", "m/little32"},
        {host_order<uint16_t>(0x4831), "m/host16"},
        {host_order<uint32_t>(0x48333241), "m/host32"},
        {"##" + host_order<uint16_t>(0x5a77).substr(1), "m/host16mask"},
        {"Mk", "m/strmask"},
        {"MK", "m/strmask"},
        {"Nk", "text/plain"},
        {"NEST.a", "m/nested"},
        {"NEST..bc", "m/nested"},
        {"NEST..b", "text/plain"},  // b has a child that must match too
        {"NEST", "text/plain"},
        {"PRI", "m/strong"},
        {"ST", "text/plain"},  // a value cut off by the end of the data
    };
    for (const auto &c : cases) EXPECT_EQ(db.type_of_contents("", as_bytes(c.head)), c.type) << c.head;
}

TEST_F(MimeTest, TextOrBinaryByTheFirst128Bytes)
{
    mime_database db = database(R"(<mime-type type="t/x"><glob pattern="*.x"/></mime-type>)");
    struct {
        std::string head;
        const char *type;
    } cases[] = {
        {"plain words\n", "text/plain"},
        {"tab\tcr\r\nff\fbs\b", "text/plain"},
        {"caf\xc3\xa9 caf\xe9 \x7f", "text/plain"},  // UTF-8, Latin-1, DEL
        {std::string("nul\0", 4), "application/octet-stream"},
        {"vertical\vtab", "application/octet-stream"},
        {"escape\x1b[0m", "application/octet-stream"},
        {std::string(127, 'a') + "\x01", "application/octet-stream"},
        {std::string(128, 'a') + "\x01", "text/plain"},
        {"", "application/octet-stream"},  // nothing to look at
    };
    for (const auto &c : cases) EXPECT_EQ(db.type_of_contents("noext", as_bytes(c.head)), c.type) << c.head;
}

// ---- the contents choosing among globs -----------------------------------

TEST_F(MimeTest, ContentsChooseAmongGlobsAsGioDoes)
{
    mime_database db = database(mime_fixture::content_rules);

    struct {
        const char *name, *head, *type;
    } cases[] = {
        {"x.amb", "BASE", "g/a"},             // a glob type of the magic's kind
        {"x.amb", "DECISIVE", "m/decisive"},  // a strong rule beats the globs
        {"x.amb", "WEAKER", "g/b"},           // a weaker one does not: the first glob
        {"x.amb", "words", "g/b"},            // nor does text
        {"x.amb", "\x01\x02", "g/b"},
        {"x.amt", "words", "text/x-t"},  // text: the glob of the text kind
        {"x.single", "DECISIVE", "g/single"},  // one glob: the contents are not looked at
        {"noname", "WEAKER", "m/weaker"},  // no glob: any magic
        // A desktop entry by its contents alone is text, which a glob of
        // the text kind then takes.
        {"noname", "[Desktop Entry]\n", "text/plain"},
        {"x.amt", "[Desktop Entry]\n", "text/x-t"},
        {"a.desktop", "[Desktop Entry]\n", "application/x-desktop"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(db.type_of_contents(c.name, as_bytes(c.head)), c.type) << c.name << ": " << c.head;
}

// ---- files of every kind ---------------------------------------------------

/// What the database says of a file when an unprivileged user asks, run in
/// a child that drops root (a file root cannot be kept from reading).
std::string type_as_nobody(mime_database &db, const std::string &path)
{
    int status;
    return mime_fixture::output_of_child(
        [&](FILE *out) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            fputs(db.type_of_file(path).c_str(), out);
        },
        &status);
}

TEST_F(MimeTest, FilesOfEveryKind)
{
    mime_database db = database(mime_fixture::kind_rules);

    mime_fixture::file_kinds kinds(root);
    const std::string &dir = kinds.dir;
    struct {
        std::string path;
        const char *type;
    } cases[] = {
        {"picture.p", "image/x-p"},
        {"unnamed", "image/x-p"},
        {"words", "text/plain"},
        {"empty.p", "text/plain"},  // GIO's rule for every empty file
        {"far", "t/far"},
        {"late-control", "text/plain"},
        {"early-control", "application/octet-stream"},
        {"link.txt", "image/x-p"},  // followed, and named by the link
        {"link.p", "image/x-p"},
        {"dangling.p", "inode/symlink"},
        {"loop", "inode/symlink"},
        {"fifo.p", "inode/fifo"},  // never opened: a FIFO without a writer would block
        {"folder.p", "inode/directory"},
        {"socket.p", "inode/socket"},
        {"missing.p", ""},
        {"picture.p/", ""},
        {"/dev/null", "inode/chardevice"},
    };
    for (const auto &c : cases) {
        std::string path = c.path[0] == '/' ? c.path : dir + "/" + c.path;
        EXPECT_EQ(db.type_of_file(path), c.type) << path;
    }

    // A file that cannot be read is judged by its name alone.
    chmod(root.path().c_str(), 0755);  // for the unprivileged child
    std::string picture = dir + "/picture.p", unnamed = dir + "/unnamed";
    ASSERT_EQ(chmod(picture.c_str(), 0), 0);
    ASSERT_EQ(chmod(unnamed.c_str(), 0), 0);
    auto type_of = [&](const std::string &path) {
        return geteuid() == 0 ? type_as_nobody(db, path) : db.type_of_file(path);
    };
    EXPECT_EQ(type_of(picture), "image/x-p");
    EXPECT_EQ(type_of(unnamed), "application/octet-stream");
}

// ---- aliases and subclasses ------------------------------------------------

TEST_F(MimeTest, AliasesAndSubclasses)
{
    mime_database db = database(R"(
<mime-type type="x/child"><sub-class-of type="x/parent"/><sub-class-of type="x/second"/></mime-type>
<mime-type type="x/parent"><sub-class-of type="x/old-grand"/></mime-type>
<mime-type type="x/grand"><alias type="x/old-grand"/></mime-type>
<mime-type type="text/x-t"><sub-class-of type="x/parent"/></mime-type>
<mime-type type="x/c1"><sub-class-of type="x/c2"/></mime-type>
<mime-type type="x/c2"><sub-class-of type="x/c1"/></mime-type>
<mime-type type="inode/x-mount"><sub-class-of type="inode/directory"/></mime-type>
<mime-type type="x/chain-end"><alias type="x/chain-middle"/></mime-type>
<mime-type type="x/chain-middle"><alias type="x/chain-start"/></mime-type>
<mime-type type="x/chained"><sub-class-of type="x/chain-start"/></mime-type>
)");
    EXPECT_EQ(db.unalias("x/old-grand"), "x/grand");
    EXPECT_EQ(db.unalias("x/grand"), "x/grand");
    EXPECT_EQ(db.unalias("x/unknown"), "x/unknown");
    EXPECT_EQ(db.aliases_of("x/grand"), list{"x/old-grand"});
    EXPECT_EQ(db.aliases_of("x/chain-end"), list{"x/chain-middle"});
    EXPECT_EQ(db.aliases_of("x/child"), list{});

    struct {
        const char *type;
        list broader;
    } broader_cases[] = {
        {"x/child", {"x/child", "x/parent", "x/second", "x/grand", "application/octet-stream"}},
        {"x/old-grand", {"x/grand", "application/octet-stream"}},
        {"text/x-t", {"text/x-t", "x/parent", "x/grand", "text/plain", "application/octet-stream"}},
        {"text/plain", {"text/plain", "application/octet-stream"}},
        {"application/octet-stream", {"application/octet-stream"}},
        {"x/c1", {"x/c1", "x/c2", "application/octet-stream"}},  // a cycle ends
        {"inode/x-mount", {"inode/x-mount", "inode/directory"}},
        {"inode/directory", {"inode/directory"}},
        // An alias that names another alias is followed one step, as GIO
        // follows it.
        {"x/chained", {"x/chained", "x/chain-middle", "application/octet-stream"}},
    };
    for (const auto &c : broader_cases) EXPECT_EQ(db.broader_types(c.type), c.broader) << c.type;

    struct {
        const char *type, *supertype;
        bool is;
    } is_a_cases[] = {
        {"x/child", "x/old-grand", true},  // through an alias on either side
        {"x/old-grand", "x/grand", true},
        {"x/child", "x/*", true},
        {"image/png", "x/*", false},
        {"text/x-t", "text/plain", true},
        {"text/whatever", "text/plain", true},
        {"x/child", "text/plain", false},
        {"x/c1", "text/plain", false},
        {"inode/x-mount", "application/octet-stream", false},
        {"x/grand", "x/child", false},
        {"x/chained", "x/chain-middle", true},  // what broader_types lists, is_a says
    };
    for (const auto &c : is_a_cases) EXPECT_EQ(db.is_a(c.type, c.supertype), c.is) << c.type << " " << c.supertype;
}

// ---- several directories ---------------------------------------------------

TEST_F(MimeTest, DirectoriesMergeTheUsersFirst)
{
    std::string user = make_data_dir(root, "user", mime_fixture::user_rules);

    std::string system = make_data_dir(root, "system", mime_fixture::system_rules);

    mime_database db(std::vector<std::string>{user, system});
    EXPECT_EQ(db.glob_types("a.txt"), list{});  // the user deleted them
    EXPECT_EQ(db.glob_types("a.mytext"), list{"text/plain"});
    EXPECT_EQ(db.glob_types("a.both"), (list{"u/mine", "s/other"}));
    EXPECT_EQ(db.glob_types("a.p"), list{"image/x-p"});  // only its magic was deleted
    EXPECT_EQ(db.type_of_contents("", as_bytes("TIE")), "u/tie");
    EXPECT_EQ(db.type_of_contents("", as_bytes("STRONGER")), "s/stronger");
    EXPECT_EQ(db.type_of_contents("", as_bytes("PIC")), "text/plain");
    EXPECT_EQ(db.unalias("x/old"), "x/new");
    EXPECT_EQ(db.broader_types("x/k"), (list{"x/k", "x/user-parent", "x/system-parent", "application/octet-stream"}));

    // The same two the other way round: the system's rules stand.
    mime_database reversed(std::vector<std::string>{system, user});
    EXPECT_EQ(reversed.glob_types("a.txt"), list{"text/plain"});
    EXPECT_EQ(reversed.type_of_contents("", as_bytes("PIC")), "image/x-p");
    EXPECT_EQ(reversed.unalias("x/old"), "x/sys");
    // An alias the stronger cache gives another type is not the type's.
    EXPECT_EQ(db.aliases_of("x/sys"), list{});
    EXPECT_EQ(reversed.aliases_of("x/sys"), list{"x/old"});
    EXPECT_EQ(reversed.type_of_contents("", as_bytes("TIE")), "s/tie");
}

// ---- caches that cannot be used --------------------------------------------

/// A big-endian number of a cache, read or written by the test itself.
uint32_t get32(const std::string &cache, size_t at)
{
    auto b = reinterpret_cast<const unsigned char *>(cache.data() + at);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
void put32(std::string *cache, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) (*cache)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

class BrokenCacheTest : public MimeTest {
protected:
    void SetUp() override
    {
        MimeTest::SetUp();
        good_ = make_data_dir(root, "good", R"(<mime-type type="t/good"><glob pattern="*.txt"/>
          <magic><match type="string" offset="0" value="GOOD"/></magic></mime-type>)");
    }

    /// A database of a user cache with these bytes, then the good one;
    /// the user cache's path is *user.
    mime_database with_user_cache(const std::string &bytes, std::string *user = nullptr)
    {
        std::string dir = root.path() + "/" + next_name();
        std::string path = root.write(dir.substr(root.path().size() + 1) + "/mime/mime.cache", bytes);
        if (user) *user = path;
        return mime_database(std::vector<std::string>{dir, good_});
    }

    std::string good_;
};

TEST_F(BrokenCacheTest, CutShortAtAnyLength)
{
    // This machine's own cache, or one of ours where it has none.
    std::string whole = read_file("/usr/share/mime/mime.cache");
    if (whole.size() < 40) {
        std::string dir = make_data_dir(root, "real", mime_fixture::magic_rules);
        whole = read_file(dir + "/mime/mime.cache");
    }
    ASSERT_GE(whole.size(), 40u);
    // The last table (the generic icons) ends where the data a reader can
    // miss ends; what update-mime-database writes after it is padding.
    uint32_t last = get32(whole, 36);
    size_t end = last + 4 + 8 * uint64_t{get32(whole, last)};
    ASSERT_LE(end, whole.size());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 64; n++) lengths.push_back(n);
    for (size_t n = 65; n < end; n += end / 97 + 1) lengths.push_back(n);
    lengths.push_back(end - 1);

    stderr_capture err;
    for (size_t n : lengths) {
        std::string user;
        mime_database db = with_user_cache(whole.substr(0, n), &user);
        std::string warned = err.take();
        EXPECT_NE(warned.find("warn:shell:"), std::string::npos) << n << " bytes: " << warned;
        EXPECT_NE(warned.find(user), std::string::npos) << n << " bytes: " << warned;
        EXPECT_EQ(db.type_of_name("a.txt"), "t/good") << n << " bytes";
    }
    mime_database db = with_user_cache(whole);
    EXPECT_EQ(err.take(), "");
}

TEST_F(BrokenCacheTest, OtherVersionsAndHeaders)
{
    std::string dir = make_data_dir(root, "sample", R"(<mime-type type="t/mine"><glob pattern="*.txt"/></mime-type>)");
    std::string whole = read_file(dir + "/mime/mime.cache");
    auto with_version = [&](uint16_t major, uint16_t minor) {
        std::string bytes = whole;
        bytes[0] = static_cast<char>(major >> 8), bytes[1] = static_cast<char>(major);
        bytes[2] = static_cast<char>(minor >> 8), bytes[3] = static_cast<char>(minor);
        return bytes;
    };
    struct {
        std::string bytes;
        const char *type;  // t/mine: the cache is used
        const char *warning;
    } cases[] = {
        {with_version(1, 2), "t/mine", nullptr},
        {with_version(1, 1), "t/mine", nullptr},
        {with_version(2, 0), "t/good", "another major version"},
        {with_version(0, 2), "t/good", "another major version"},
        {with_version(1, 3), "t/good", "an unknown minor version"},
        {whole.substr(0, 64), "t/good", "lies outside the file"},
        {std::string(64, '\0'), "t/good", "another major version"},
        {"", "t/good", "shorter than the header"},
    };
    stderr_capture err;
    for (const auto &c : cases) {
        mime_database db = with_user_cache(c.bytes);
        std::string warned = err.take();
        EXPECT_EQ(db.type_of_name("a.txt"), c.type) << c.warning;
        if (c.warning) EXPECT_NE(warned.find(c.warning), std::string::npos) << warned;
        else EXPECT_EQ(warned, "");
    }
}

TEST_F(BrokenCacheTest, OneBadEntryIsFoundWhenReached)
{
    std::string dir = make_data_dir(root, "sample", R"(
<mime-type type="t/lit"><glob pattern="literal.txt"/></mime-type>
<mime-type type="t/mine"><glob pattern="*.txt"/><glob pattern="x*y"/>
  <magic><match type="string" offset="0" value="GO"><match type="string" offset="2" value="OD"/></match></magic>
  <sub-class-of type="t/base"/><alias type="t/alias"/></mime-type>
)");
    const std::string whole = read_file(dir + "/mime/mime.cache");
    uint32_t aliases = get32(whole, 4), parents = get32(whole, 8), literals = get32(whole, 12);
    uint32_t suffixes = get32(whole, 16), globs = get32(whole, 20), magic = get32(whole, 24);
    uint32_t first_match = get32(whole, magic + 8);
    uint32_t first_matchlet = get32(whole, first_match + 12);
    auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = whole;
        put32(&bytes, at, value);
        return bytes;
    };
    uint32_t past_end = static_cast<uint32_t>(whole.size());
    auto name = [](const char *n) { return [n](mime_database &db) { return db.type_of_name(n); }; };
    auto contents = [](const char *head) {
        return [head](mime_database &db) { return db.type_of_contents("", as_bytes(head)); };
    };
    struct {
        const char *what;
        std::string bytes;
        std::function<std::string(mime_database &)> question;
        std::string answer;  // the good cache's: the bad one is passed over
    } cases[] = {
        {"a literal without its string", patched(literals + 4, past_end), name("a.txt"), "t/good"},
        {"a suffix node with more children than the file holds",
         patched(get32(whole, suffixes + 4) + 4, 0x40000000), name("a.txt"), "t/good"},
        {"a glob type past the end", patched(globs + 8, past_end), name("xzy"), "application/octet-stream"},
        {"a matchlet value past the end", patched(first_matchlet + 16, past_end - 1), contents("GOOD"), "t/good"},
        // The child leads back to the rule: a walk without end, were it not
        // bounded by the matchlets the file can hold.
        {"a matchlet that is its own child", patched(first_matchlet + 28, first_matchlet), contents("GOOD"),
         "t/good"},
        {"an alias list longer than the file", patched(aliases, 0x7fffffff),
         [](mime_database &db) { return db.unalias("t/alias"); }, "t/alias"},
        {"a parent list past the end", patched(get32(whole, parents + 4 + 4), past_end),
         [](mime_database &db) {
             std::string joined;
             for (const std::string &t : db.broader_types("t/mine")) joined += t + " ";
             return joined;
         },
         "t/mine application/octet-stream "},
    };
    stderr_capture err;
    for (const auto &c : cases) {
        std::string user;
        mime_database db = with_user_cache(c.bytes, &user);
        EXPECT_EQ(c.question(db), c.answer) << c.what;
        // Asked again, without the bad cache.
        EXPECT_EQ(c.question(db), c.answer) << c.what;
        std::string warned = err.take();
        EXPECT_NE(warned.find("warn:shell:"), std::string::npos) << c.what;
        EXPECT_NE(warned.find(user), std::string::npos) << c.what << ": " << warned;
    }
    // The same questions of the cache as it was.
    mime_database db = with_user_cache(whole);
    EXPECT_EQ(db.type_of_name("a.txt"), "t/mine");
    EXPECT_EQ(db.type_of_name("xzy"), "t/mine");
    EXPECT_EQ(db.type_of_contents("", as_bytes("GOOD")), "t/mine");
    EXPECT_EQ(db.unalias("t/alias"), "t/mine");
    EXPECT_EQ(db.broader_types("t/mine"), (list{"t/mine", "t/base", "application/octet-stream"}));
    EXPECT_EQ(err.take(), "");
}

}  // namespace
