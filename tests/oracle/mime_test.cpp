// The MIME decision against GIO's, the oracle: over private databases that
// exercise each rule, and over this machine's whole database (every glob
// pattern by name alone and as a file whose contents a magic rule claims for
// another type, every magic rule as a file it matches). Where this reader
// decides otherwise on purpose, the case carries the rule, and the rule is
// in the list below with its reason.
//
// GIO reads XDG_DATA_HOME and XDG_DATA_DIRS once per process, at its first
// question: each setup is asked in a child process of its own, which
// reports what both said, and this process never asks GIO anything.

#include "freedesktop/basedir.h"
#include "freedesktop/mime.h"
#include "mime_fixture.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace {

using mime_fixture::make_data_dir;
using mime_fixture::read_file;
using vorn::freedesktop::mime_database;

// ---- the points where this reader and GIO differ on purpose -------------

struct intended_difference {
    const char *rule;
    const char *reason;
};

const intended_difference intended_differences[] = {
    {"host byte order",
     "A host16 or host32 value is stored big-endian with its word size, and the shared-mime-info "
     "standard has a little-endian machine compare each word reversed; GIO compares it as stored. "
     "In this machine's database only application/x-executable's two host16 rules are affected "
     "(cpio's and pcap's list both orders; the JCE keystore's value reads the same either way)."},
    {"glob-deleteall",
     "GIO merges the caches of several directories without honouring <glob-deleteall/>, so a user "
     "cannot take a glob away from a system type; the standard discards the globs that lower "
     "directories give a type whose globs a higher one deletes."},
    {"magic-deleteall", "The same for <magic-deleteall/> and the magic rules."},
    {"non-ASCII suffix",
     "GIO's walk of the suffix tree never matches a suffix glob holding a character beyond ASCII "
     "(*.ärger), though the cache holds it; the standard matches it. No such glob is in this "
     "machine's database."},
    // Not put to GIO, since it cannot answer: with a cycle of parents (two
    // types declared subclasses of each other, which update-mime-database
    // writes) GIO's g_content_type_is_a recurses until the stack runs out;
    // this reader looks at each type once.
};

const intended_difference *intended(const std::string &rule)
{
    for (const auto &d : intended_differences)
        if (rule == d.rule) return &d;
    return nullptr;
}

// ---- asking both, in a child ----------------------------------------------

/// What both said of one thing. `rule` names an intended difference, or is
/// empty where both must agree.
struct observation {
    std::string rule, subject, ours, gio;
};

std::string escaped(std::string_view field)
{
    std::string out;
    for (char c : field) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string unescaped(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

/// The child's side: both asked, each answer written down.
class report {
public:
    report(FILE *out, mime_database &ours) : out_(out), ours_(ours) {}

    mime_database &ours() { return ours_; }

    void add(const std::string &rule, const std::string &subject, const std::string &mine,
             const std::string &theirs)
    {
        fprintf(out_, "%s\t%s\t%s\t%s\n", escaped(rule).c_str(), escaped(subject).c_str(),
                escaped(mine).c_str(), escaped(theirs).c_str());
    }

    /// The type by name alone, and whether the name left a choice.
    void name(const std::string &name, const std::string &rule = {})
    {
        gboolean uncertain = FALSE;
        char *theirs = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
        std::string mine = ours_.type_of_name(name);
        if (ours_.glob_types(name).size() != 1) mine += " (uncertain)";
        add(rule, "name " + name, mine, std::string(theirs) + (uncertain ? " (uncertain)" : ""));
        g_free(theirs);
    }

    /// The type of a file; empty where GIO finds nothing there.
    void file(const std::string &path, const std::string &rule = {})
    {
        GFile *file = g_file_new_for_path(path.c_str());
        GFileInfo *info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                            G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        std::string theirs = info ? g_file_info_get_content_type(info) : "";
        if (info) g_object_unref(info);
        g_object_unref(file);
        add(rule, "file " + path, ours_.type_of_file(path), theirs);
    }

    void is_a(const std::string &type, const std::string &supertype)
    {
        bool theirs = g_content_type_is_a(type.c_str(), supertype.c_str());
        add({}, "is_a " + type + " " + supertype, ours_.is_a(type, supertype) ? "yes" : "no",
            theirs ? "yes" : "no");
    }

    /// broader_types against g_content_type_is_a: every type listed is one
    /// the type is a kind of, and every candidate it is a kind of is listed.
    void broader(const std::string &type, const std::set<std::string> &candidates)
    {
        std::vector<std::string> listed = ours_.broader_types(type);
        std::string mine, theirs;
        for (const std::string &t : listed) {
            mine += t + " ";
            theirs += (g_content_type_is_a(type.c_str(), t.c_str()) ? t : "(not " + t + ")") + " ";
        }
        for (const std::string &t : candidates)
            if (t.find('*') == std::string::npos && g_content_type_is_a(type.c_str(), t.c_str()) &&
                std::find(listed.begin(), listed.end(), ours_.unalias(t)) == listed.end())
                theirs += "(also " + t + ") ";
        add({}, "broader " + type, mine, theirs);
    }

    /// An alias against the type it names, as g_content_type_equals sees them.
    void alias(const std::string &alias, const std::string &type)
    {
        bool theirs = g_content_type_equals(alias.c_str(), type.c_str());
        add({}, "alias " + alias + " " + type, ours_.unalias(alias) == ours_.unalias(type) ? "same" : "different",
            theirs ? "same" : "different");
        // And the way back: the alias is among the type's own.
        std::string canonical = ours_.unalias(type);
        auto aliases = ours_.aliases_of(canonical);
        bool listed = alias == canonical || std::find(aliases.begin(), aliases.end(), alias) != aliases.end();
        add({}, "aliases of " + canonical + " hold " + alias, listed ? "same" : "different",
            theirs ? "same" : "different");
    }

private:
    FILE *out_;
    mime_database &ours_;
};

/// Runs ask in a child whose environment names these data directories
/// before GIO's first question; returns what it reported.
std::vector<observation> in_child(const std::string &data_home, const std::string &data_dirs,
                                  const std::function<void(report &)> &ask)
{
    int status = 0;
    std::string text = mime_fixture::output_of_child(
        [&](FILE *out) {
            setenv("XDG_DATA_HOME", data_home.c_str(), 1);
            setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
            mime_database ours(vorn::freedesktop::data_dirs());
            report r(out, ours);
            ask(r);
        },
        &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;

    std::vector<observation> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(unescaped(line.substr(start, tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() == 4) seen.push_back({fields[0], fields[1], fields[2], fields[3]});
        else ADD_FAILURE() << "a report line of " << fields.size() << " fields: " << line;
    }
    return seen;
}

/// Every observation agrees, but those of an intended difference, which
/// must differ (or the point has gone and can leave the list).
void expect_agreement(const std::vector<observation> &seen, size_t at_least)
{
    EXPECT_GE(seen.size(), at_least) << "the child reported less than it was asked";
    int shown = 0;
    size_t differing = 0;
    std::map<std::string, int> intended_count;
    for (const observation &o : seen) {
        if (o.rule.empty()) {
            if (o.ours == o.gio) continue;
            differing++;
            if (shown++ < 25) ADD_FAILURE() << o.subject << ": ours " << o.ours << ", GIO's " << o.gio;
            continue;
        }
        const intended_difference *d = intended(o.rule);
        EXPECT_TRUE(d) << o.subject << ": the rule \"" << o.rule << "\" is not in the list";
        EXPECT_NE(o.ours, o.gio) << o.subject << ": GIO now agrees on \"" << o.rule << "\"";
        intended_count[o.rule]++;
    }
    EXPECT_EQ(differing, 0u) << "of " << seen.size();
    for (const auto &[rule, count] : intended_count)
        printf("intended difference \"%s\": %d cases\n", rule.c_str(), count);
}

// ---- private databases, a rule at a time ----------------------------------

class MimeOracle : public ::testing::Test {
protected:
    /// Asks in a child with one private data directory of these rules.
    std::vector<observation> with_rules(const char *rules, const std::function<void(report &)> &ask)
    {
        std::string dir = make_data_dir(root, "data" + std::to_string(count_++), rules);
        return in_child(root.path() + "/no-home", dir, ask);
    }

    /// Writes the file in a folder of its own and returns its path.
    std::string file(const std::string &name, std::string_view contents)
    {
        return root.write("files" + std::to_string(count_++) + "/" + name, contents);
    }

    temp_dir root;

private:
    int count_ = 0;
};

TEST_F(MimeOracle, Globs)
{
    const char *names[] = {
        "makefile", "MakeFile", "MAKEFILE", "Core", "core", "CORE", "lit.q", "Lit.q", "x.q",
        "a.txt", "A.TXT", "a.Txt", "x.tar.gz", "x.Tar.gz", "x.TAR.GZ", "x.tar.GZ", "x.gz",
        "a.c", "a.C", "A.c", "readme.c", "README.c", "README.C", "readme.txt", "readme.TXT",
        "readme", "README", "Readme.x", "a.w", "A.W",
        "libx.so.1", "libx.SO.1", "x.1", ".1", "x.", "", "a.txt.bak", ".txt", "txt", "some/dir/a.txt",
        "trailing/",
    };
    auto seen = with_rules(mime_fixture::glob_rules, [&](report &r) {
        for (const char *name : names) r.name(name);
        // Folded or not, a non-ASCII suffix is never matched by GIO.
        r.name("x.ärger", "non-ASCII suffix");
        r.name("X.äRGER", "non-ASCII suffix");
    });
    expect_agreement(seen, std::size(names));
}

TEST_F(MimeOracle, MagicOfEveryKind)
{
    std::vector<std::string> heads = {
        "STR", "....RNG", "........RNG", ".........RNG", "\xa7", "\xb0", "B1", "1B", "B32A", "L1",
        "L332", "Mk", "MK", "Nk", "NEST.a", "NEST..bc", "NEST..b", "NEST", "PRI", "ST",
        "plain words\n", std::string("nul\0", 4), std::string(127, 'a') + "\x01",
        std::string(128, 'a') + "\x01",
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < heads.size(); i++) paths.push_back(file("sample" + std::to_string(i), heads[i]));
    // Host-order values: what this machine writes natively.
    uint16_t h16 = 0x4831;
    uint32_t h32 = 0x48333241;
    std::string host16 = "#" + std::string(reinterpret_cast<char *>(&h16), 2);
    std::string host32 = "#" + std::string(reinterpret_cast<char *>(&h32), 4);
    std::string big16 = "#\x48\x31", big32 = "#\x48\x33\x32\x41";
    bool little = std::endian::native == std::endian::little;
    auto seen = with_rules(mime_fixture::magic_rules, [&](report &r) {
        for (const std::string &path : paths) r.file(path);
        r.file(file("host16", host16), little ? "host byte order" : "");
        r.file(file("host32", host32), little ? "host byte order" : "");
        r.file(file("big16", big16), little ? "host byte order" : "");
        r.file(file("big32", big32), little ? "host byte order" : "");
    });
    expect_agreement(seen, paths.size());
}

TEST_F(MimeOracle, ContentsChooseAmongGlobs)
{
    const char *names[] = {"x.amb", "x.amt", "x.single", "noname", "a.desktop"};
    const char *heads[] = {"BASE", "DECISIVE", "WEAKER", "words", "\x01\x02", "[Desktop Entry]\n"};
    std::vector<std::string> paths;
    for (const char *name : names)
        for (const char *head : heads) paths.push_back(file(name, head));
    auto seen = with_rules(mime_fixture::content_rules, [&](report &r) {
        for (const std::string &path : paths) r.file(path);
        for (const char *name : names) r.name(name);
    });
    expect_agreement(seen, paths.size());
}

TEST_F(MimeOracle, FilesOfEveryKind)
{
    mime_fixture::file_kinds kinds(root);
    const char *names[] = {"picture.p", "unnamed", "words", "empty.p", "far", "late-control",
                           "early-control", "link.txt", "link.p", "dangling.p", "loop", "fifo.p",
                           "folder.p", "socket.p", "missing.p"};
    auto seen = with_rules(mime_fixture::kind_rules, [&](report &r) {
        for (const char *name : names) r.file(kinds.dir + "/" + name);
        r.file("/dev/null");
        r.file("/");
    });
    expect_agreement(seen, std::size(names));
}

TEST_F(MimeOracle, DirectoriesMerged)
{
    std::string user = make_data_dir(root, "user", mime_fixture::user_rules);
    std::string system = make_data_dir(root, "system", mime_fixture::system_rules);
    std::string tie = file("tie", "TIE"), stronger = file("stronger", "STRONGER"), pic = file("pic", "PIC");
    auto ask = [&](report &r, bool user_first) {
        r.name("a.mytext");
        r.name("a.both");
        r.name("a.p");
        r.file(tie);
        r.file(stronger);
        r.alias("x/old", "x/new");
        r.alias("x/old", "x/sys");
        r.is_a("x/k", "x/user-parent");
        r.is_a("x/k", "x/system-parent");
        // The user's deleteall counts only above the system's rules.
        r.name("a.txt", user_first ? "glob-deleteall" : "");
        r.file(pic, user_first ? "magic-deleteall" : "");
    };
    expect_agreement(in_child(user, system, [&](report &r) { ask(r, true); }), 11);
    expect_agreement(in_child(root.path() + "/no-home", system + ":" + user, [&](report &r) { ask(r, false); }), 11);
}

// ---- this machine's database ---------------------------------------------

/// One magic rule of the database's text form (the magic file beside the
/// cache): a section's matchlet with its nesting.
struct matchlet {
    int indent;
    size_t offset, range;
    std::string value, mask;
    size_t word_size;
};
struct magic_section {
    std::string type;
    std::vector<matchlet> matchlets;
};

/// The magic file's sections, read independently of the cache reader.
std::vector<magic_section> read_magic(const std::string &path)
{
    std::string d = read_file(path);
    std::vector<magic_section> sections;
    const std::string header("MIME-Magic\0\n", 12);
    if (d.compare(0, header.size(), header) != 0) return sections;
    auto number = [&](size_t *i) {
        size_t v = 0;
        while (*i < d.size() && isdigit(static_cast<unsigned char>(d[*i]))) v = v * 10 + (d[(*i)++] - '0');
        return v;
    };
    for (size_t i = header.size(); i < d.size();) {
        if (d[i] == '[') {
            size_t end = d.find("]\n", i);
            if (end == std::string::npos) break;
            std::string head = d.substr(i + 1, end - i - 1);
            sections.push_back({head.substr(head.find(':') + 1), {}});
            i = end + 2;
            continue;
        }
        matchlet m{0, 0, 1, {}, {}, 1};
        m.indent = static_cast<int>(number(&i));
        if (i >= d.size() || d[i++] != '>') break;
        m.offset = number(&i);
        if (i + 3 > d.size() || d[i++] != '=') break;
        size_t length = static_cast<unsigned char>(d[i]) << 8 | static_cast<unsigned char>(d[i + 1]);
        m.value = d.substr(i + 2, length);
        i += 2 + length;
        while (i < d.size() && d[i] != '\n') {
            char c = d[i++];
            if (c == '&') m.mask = d.substr(i, length), i += length;
            else if (c == '~') m.word_size = number(&i);
            else if (c == '+') m.range = number(&i);
            else break;
        }
        i++;
        if (!sections.empty()) sections.back().matchlets.push_back(m);
    }
    return sections;
}

/// Contents that a path of matchlets (from a top one to one without
/// children) matches: each value at its first offset, masked, host-order
/// words as a little-endian machine holds them. *host_order tells whether
/// that makes GIO, which compares them as stored, decide otherwise.
std::string contents_for(const std::vector<matchlet> &path, const std::set<std::string> &values,
                         bool *host_order)
{
    std::string data(64, '\0');
    *host_order = false;
    for (const matchlet &m : path) {
        std::string value = m.value, mask = m.mask;
        if ((m.word_size == 2 || m.word_size == 4) && value.size() % m.word_size == 0 &&
            std::endian::native == std::endian::little) {
            for (size_t w = 0; w < value.size(); w += m.word_size) {
                std::reverse(value.begin() + w, value.begin() + w + m.word_size);
                if (!mask.empty()) std::reverse(mask.begin() + w, mask.begin() + w + m.word_size);
            }
            // Where the rule's type lists the other order too, GIO finds
            // it by that one.
            *host_order |= value != m.value && !values.contains(value);
        }
        if (data.size() < m.offset + value.size()) data.resize(m.offset + value.size());
        for (size_t i = 0; i < value.size(); i++) {
            unsigned char bits = mask.empty() ? 0xff : mask[i];
            data[m.offset + i] = static_cast<char>((data[m.offset + i] & ~bits) | (value[i] & bits));
        }
    }
    return data;
}

/// A file name that the pattern matches: each wildcard given a plain
/// character, each set its first member.
std::string instance_of(const std::string &pattern)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        if (c == '*') out += 'x';
        else if (c == '?') out += 'q';
        else if (c == '[' && pattern.find(']', i + 2) != std::string::npos) {
            size_t end = pattern.find(']', i + 2);
            char first = pattern[i + 1];
            out += first == '!' || first == '^' ? '#' : first;
            i = end;
        } else out += c;
    }
    return out;
}

class SystemDatabase : public MimeOracle {
protected:
    void SetUp() override
    {
        if (access("/usr/share/mime/mime.cache", R_OK) != 0) GTEST_SKIP() << "no /usr/share/mime";
    }
    std::vector<observation> ask(const std::function<void(report &)> &question)
    {
        return in_child(root.path() + "/no-home", "/usr/share", question);
    }

    /// Each glob pattern of globs2 as names: as it is, in capitals,
    /// capitalised, with a prefix and with an extension after it.
    std::vector<std::pair<std::string, std::string>> glob_names()
    {
        std::vector<std::pair<std::string, std::string>> names;  // name, its pattern's type
        std::set<std::string> seen;
        std::istringstream lines(read_file("/usr/share/mime/globs2"));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            size_t a = line.find(':'), b = line.find(':', a + 1);
            if (b == std::string::npos) continue;
            std::string type = line.substr(a + 1, b - a - 1);
            std::string pattern = line.substr(b + 1, line.find(':', b + 1) - b - 1);
            std::string name = instance_of(pattern), upper = name, capital = name;
            for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            capital[0] = static_cast<char>(toupper(static_cast<unsigned char>(capital[0])));
            for (const std::string &n : {name, upper, capital, "a" + name, name + ".bak", "Dir." + name})
                if (n.find('/') == std::string::npos && seen.insert(n).second) names.push_back({n, type});
        }
        return names;
    }

    /// A file for every path of every magic rule, and whether its rule is
    /// one of host byte order.
    std::vector<std::pair<std::string, std::string>> rule_samples(std::vector<bool> *host_order)
    {
        std::vector<std::pair<std::string, std::string>> samples;  // contents, the rule's type
        for (const magic_section &s : read_magic("/usr/share/mime/magic")) {
            std::set<std::string> values;
            for (const matchlet &m : s.matchlets) values.insert(m.value);
            std::vector<matchlet> path;
            for (size_t i = 0; i < s.matchlets.size(); i++) {
                const matchlet &m = s.matchlets[i];
                path.resize(std::min(path.size(), static_cast<size_t>(m.indent)));
                path.push_back(m);
                bool leaf = i + 1 == s.matchlets.size() || s.matchlets[i + 1].indent <= m.indent;
                if (!leaf) continue;
                bool host = false;
                samples.push_back({contents_for(path, values, &host), s.type});
                host_order->push_back(host);
            }
        }
        return samples;
    }
};

TEST_F(SystemDatabase, EveryGlobByName)
{
    auto names = glob_names();
    ASSERT_GT(names.size(), 1000u);
    expect_agreement(ask([&](report &r) {
                         for (const auto &[name, type] : names) r.name(name);
                     }),
                     names.size());
}

TEST_F(SystemDatabase, EveryGlobAsAFileOfOtherContents)
{
    auto names = glob_names();
    std::vector<bool> host_order;
    auto samples = rule_samples(&host_order);
    ASSERT_GT(samples.size(), 500u);
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); i++) {
        // Contents that a rule claims for another type than the name's.
        size_t k = (i * 7) % samples.size();
        while (samples[k].second == names[i].second || host_order[k]) k = (k + 1) % samples.size();
        paths.push_back(file(names[i].first, samples[k].first));
    }
    expect_agreement(ask([&](report &r) {
                         for (const std::string &path : paths) r.file(path);
                     }),
                     paths.size());
}

TEST_F(SystemDatabase, EveryMagicRuleAsAFileItMatches)
{
    std::vector<bool> host_order;
    auto samples = rule_samples(&host_order);
    ASSERT_GT(samples.size(), 500u);
    std::vector<std::string> paths;
    for (size_t i = 0; i < samples.size(); i++) paths.push_back(file("sample" + std::to_string(i), samples[i].first));
    expect_agreement(ask([&](report &r) {
                         for (size_t i = 0; i < paths.size(); i++)
                             r.file(paths[i], host_order[i] ? "host byte order" : "");
                     }),
                     paths.size());
}

TEST_F(SystemDatabase, SubclassesAndAliases)
{
    std::set<std::string> types, supertypes = {"text/plain", "application/octet-stream", "inode/directory"};
    std::vector<std::pair<std::string, std::string>> aliases;
    std::istringstream subclasses(read_file("/usr/share/mime/subclasses"));
    for (std::string line; std::getline(subclasses, line);) {
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        types.insert(line.substr(0, space));
        supertypes.insert(line.substr(space + 1));
    }
    std::istringstream alias_lines(read_file("/usr/share/mime/aliases"));
    for (std::string line; std::getline(alias_lines, line);) {
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        aliases.push_back({line.substr(0, space), line.substr(space + 1)});
        types.insert(line.substr(0, space));
    }
    for (const std::string &t : std::set<std::string>(supertypes)) {
        types.insert(t);
        supertypes.insert(t.substr(0, t.find('/')) + "/*");
    }
    types.insert({"text/x-unknown-kind", "x-unknown/kind", "inode/x-unknown", "text", ""});
    ASSERT_GT(aliases.size(), 100u);
    expect_agreement(ask([&](report &r) {
                         for (const std::string &t : types) {
                             r.broader(t, supertypes);
                             for (const std::string &s : supertypes)
                                 if (s.ends_with("/*")) r.is_a(t, s);
                         }
                         for (const auto &[alias, type] : aliases) r.alias(alias, type);
                     }),
                     types.size() + aliases.size());
}

}  // namespace
