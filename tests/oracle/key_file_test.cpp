// The key-file parser against GLib's, the reader the desktops use: the
// same files refused, and for the others the same groups, keys and values
// through every kind of lookup. Over a table of tricky files, the key
// files of this machine, and many files made at random from the pieces
// that trip parsers up.

#include "freedesktop/key_file.h"
#include "freedesktop/languages.h"

#include "child.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vorn::freedesktop::key_file;

namespace {

struct gfree_deleter {
    void operator()(void *p) const { g_free(p); }
};
struct strv_deleter {
    void operator()(char **p) const { g_strfreev(p); }
};
struct key_file_deleter {
    void operator()(GKeyFile *f) const { g_key_file_free(f); }
};
using gstring = std::unique_ptr<char, gfree_deleter>;
using gstrv = std::unique_ptr<char *, strv_deleter>;
using gkey_file = std::unique_ptr<GKeyFile, key_file_deleter>;

/// A byte string as C source, for failure messages.
std::string c_literal(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::optional<std::string> owned(char *text)
{
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

std::optional<std::vector<std::string>> owned_list(char **list)
{
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (char **p = list; *p; p++) out.emplace_back(*p);
    g_strfreev(list);
    return out;
}

/// The distinct names of a GLib list, in the order they first appear.
std::vector<std::string> distinct(char **list)
{
    std::vector<std::string> out;
    for (char **p = list; p && *p; p++) {
        if (std::find(out.begin(), out.end(), *p) == out.end()) out.emplace_back(*p);
    }
    g_strfreev(list);
    return out;
}

std::vector<std::string> strings_of(const std::vector<std::string_view> &views)
{
    return {views.begin(), views.end()};
}

/// Locales whose lookups are compared, beside the key itself.
const char *const locales[] = {"de", "de_DE", "de_DE.UTF-8", "de_DE@euro", "sr_RS@latin", "C", "fr"};

/// GLib's reader warns about its own handling of some values (a GError
/// set twice inside it); those lines are no finding of ours.
GLogWriterOutput quiet(GLogLevelFlags, const GLogField *, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

/// Compares everything GLib and our parser say about one file; the file
/// goes into every failure message.
void compare(const std::string &text, const std::string &what)
{
    static bool silenced = (g_log_set_writer_func(quiet, nullptr, nullptr), true);
    (void)silenced;
    SCOPED_TRACE(what + ": " + c_literal(text));
    gkey_file glib(g_key_file_new());
    GError *error = nullptr;
    // Translations kept, so that every key can be compared.
    bool glib_ok = g_key_file_load_from_data(glib.get(), text.data(), text.size(),
                                             G_KEY_FILE_KEEP_TRANSLATIONS, &error);
    std::string why;
    auto ours = key_file::parse(text, &why);
    ASSERT_EQ(ours.has_value(), glib_ok) << "GLib: " << (error ? error->message : "loads")
                                         << "; ours: " << (ours ? "loads" : why);
    if (error) g_error_free(error);
    if (!glib_ok) return;

    auto groups = distinct(g_key_file_get_groups(glib.get(), nullptr));
    ASSERT_EQ(strings_of(ours->groups()), groups);
    for (const auto &group : groups) {
        const char *g = group.c_str();
        auto keys = distinct(g_key_file_get_keys(glib.get(), g, nullptr, nullptr));
        ASSERT_EQ(strings_of(ours->keys(group)), keys) << "group " << c_literal(group);
        for (const auto &key : keys) {
            SCOPED_TRACE("[" + c_literal(group) + "] " + c_literal(key));
            const char *k = key.c_str();
            auto value = owned(g_key_file_get_value(glib.get(), g, k, nullptr));
            auto our_value = ours->value(group, key);
            ASSERT_TRUE(value && our_value);
            EXPECT_EQ(std::string(*our_value), *value);
            EXPECT_EQ(ours->string(group, key), owned(g_key_file_get_string(glib.get(), g, k, nullptr)));
            EXPECT_EQ(ours->string_list(group, key),
                      owned_list(g_key_file_get_string_list(glib.get(), g, k, nullptr, nullptr)));
            GError *bool_error = nullptr;
            bool flag = g_key_file_get_boolean(glib.get(), g, k, &bool_error);
            EXPECT_EQ(ours->boolean(group, key), bool_error ? std::nullopt : std::optional<bool>(flag));
            if (bool_error) g_error_free(bool_error);
            if (key.find('[') != std::string::npos) continue;
            for (const char *locale : locales) {
                EXPECT_EQ(ours->locale_string(group, key, vorn::freedesktop::locale_variants(locale)),
                          owned(g_key_file_get_locale_string(glib.get(), g, k, locale, nullptr)))
                    << "locale " << locale;
            }
        }
    }
}

}  // namespace

TEST(KeyFileOracle, TrickyFilesParseAsGLibParsesThem)
{
    using namespace std::string_literals;
    const std::string files[] = {
        // Groups: blanks around, merged repeats, names nearly right.
        "[A]\nk=v", "  [A] \t\nk=v\n", "[A]\r\nk=v\r\n", "[A]\r", "[A]\r\r\n", "[A]\f\n", "[A]x\n",
        "[A]]\n", "[]\n", "[A[B]\n", "[A B]\n", "[ A ]\n", "[A\x01]\n", "[A\x7f]\n", "[A\x80]\n",
        "[A]\x80\n", "[A] \x80\n", "[A]\xc3\xa9\n", "[A\n", "[A]\nk=1\n[B]\nk=2\n[A]\nk=3\nj=4\n",
        "\xef\xbb\xbf[A]\n",
        // Before the first group.
        "k=v\n[A]\n", "# c\n\n[A]\nk=v\n", "  # indented\n[A]\n",
        // Lines that are nothing.
        "[A]\nnot a line\n", "[A]\n=v\n", "[A]\n  =v\n", "[A]\n k\n", "[A]\n\v\n", "[A]\n\f\n",
        // Key names.
        "[A]\nk k=1\nk\\s=2\nk\x01=3\nk\x80=4\n", "[A]\nk[de=1\n", "[A]\nk[de]x=1\n", "[A]\nk[d e]=1\n",
        "[A]\nk[]=1\n", "[A]\n[de]=1\n", "[A]\na]b=1\n", "[A]\nk[de][fr]=1\n", "[A]\nk [de]=1\n",
        "[A]\nk\t[de]=1\n", "[A]\nk[de_DE.UTF-8@euro]=1\n", "[A]\nk[\x80]=1\n", "[A]\nk[a\x80]=1\n",
        "[A]\nk[a]\x80=1\n", "[A]\nk[d\xc3\xa9]=1\n", "[A]\nk[a\xc3z]=1\n", "[A]\nk[de]\t=1\n",
        "[A]\nk[de]\v=1\n",
        // Blanks around "=", and in values.
        "[A]\n  k  =  v  \n", "[A]\nk==v\n", "[A]\nk=\x0bv\n", "[A]\nk=\fv\n", "[A]\nk = \n",
        "[A]\nk=v\r", "[A]\nk=v \r\n", "[A]\nk=a\rb\n", "[A]\nk=1 # not a comment\n",
        // Zero bytes end a line.
        "[A]\nk=v\0w\nj=1\n"s, "[A]\nk\0=v\n"s, "[A\0]\n"s, "[A]\0x\nk=v\n"s, "[A]\n\0garbage\n"s,
        // Escapes and lists.
        "[A]\nk=a\\sb\\nc\\td\\re\\\\f\n", "[A]\nk=a\\xb\n", "[A]\nk=ab\\\n", "[A]\nk=a;b\\;c;;d;\n",
        "[A]\nk=a;b\\;c;;d\n", "[A]\nk=\\s  lead\n", "[A]\nk=;\n", "[A]\nk=;;\n", "[A]\nk=\n",
        "[A]\nk=a\\\\;b\n", "[A]\nk=\\;\n", "[A]\nk=a;\\\n", "[A]\nk=a;b\\xc\n",
        // Booleans.
        "[A]\nt=true\nf=false\none=1\nzero=0\nT=True\nsp=true \ntab=0\t\nyes=yes\nesc=true\\s\n",
        // Text that is not UTF-8.
        "[A]\nk=\xff;b\n", "[A]\nk=a;b\xc3\n", "[A]\nk=\xed\xa0\x80\n", "[A]\nk=\xc0\xaf\n",
        "# \xff\xfe\n[A]\nk=v\n", "[A]\n#\xff\n",
        // Localized keys and their fallbacks.
        "[A]\nName=def\nName[de]=\xff\n", "[A]\nName=d\\qef\nName[de]=a\\qb\n", "[A]\nName[de]=de\n",
        "[A]\nName[C]=c\nName=def\n", "[A]\nName=def\nName[de_DE@euro]=e\nName[de.UTF-8]=u\n",
        "[A]\nName=def\nName[de]=x\nName[de]=y\n", "[A]\nName[de]=x\n[A]\nName=def\n",
        "[A]\nName=def\nName[sr]=sr\nName[sr@latin]=srl\nName[sr_RS]=srRS\nName[sr_RS@latin]=all\n",
    };
    for (const auto &text : files) compare(text, "tricky file");
}

TEST(KeyFileOracle, ThisMachinesKeyFilesReadAsGLibReadsThem)
{
    namespace fs = std::filesystem;
    int compared = 0;
    for (const char *dir : {"/usr/share/applications", "/usr/local/share/applications", "/etc/xdg",
                            "/usr/share/thumbnailers", "/usr/share/dbus-1", "/usr/share/icons"}) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename();
            bool key_file_name = name.ends_with(".desktop") || name.ends_with(".list") ||
                                 name == "mimeinfo.cache" || name.ends_with(".thumbnailer") ||
                                 name.ends_with(".service") || name == "index.theme";
            if (!key_file_name || !it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            compare(text.str(), it->path());
            compared++;
        }
    }
    EXPECT_GT(compared, 0) << "no key files on this machine";
}

namespace {

using locale_env = std::vector<std::pair<const char *, const char *>>;

/// The languages a lister gives under one environment, asked in a child
/// (GLib keeps its list for the process), one per line.
std::vector<std::string> languages_under(const locale_env &env, const std::function<std::string()> &list)
{
    std::string text = output_of_child([&] {
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        for (auto [name, value] : env) setenv(name, value, 1);
        return list();
    });
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

std::vector<std::string> glib_language_names(const locale_env &env)
{
    return languages_under(env, [] {
        std::string out;
        for (const char *const *l = g_get_language_names(); *l; l++) out += std::string(*l) + '\n';
        return out;
    });
}

std::vector<std::string> our_language_names(const locale_env &env)
{
    return languages_under(env, [] {
        std::string out;
        for (const auto &name : vorn::freedesktop::language_names()) out += name + '\n';
        return out;
    });
}

}  // namespace

TEST(KeyFileOracle, LanguagesAreThoseGLibLooksUp)
{
    const locale_env cases[] = {
        {},
        {{"LANG", "C"}},
        {{"LANG", "POSIX"}},
        {{"LANG", "C.UTF-8"}},
        {{"LANG", "de_DE.UTF-8@euro"}},
        {{"LANG", "sr_RS@latin"}},
        {{"LANG", "fr_FR"}, {"LC_MESSAGES", "de_DE"}},
        {{"LC_ALL", "fr_FR"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "it"}},
        {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de"}},
        {{"LANGUAGE", "fr:de_AT"}, {"LANG", "it"}},
        {{"LANGUAGE", "pt_BR"}, {"LC_ALL", "C"}},
        {{"LANGUAGE", ":"}, {"LANG", "it"}},
        {{"LANGUAGE", "fr::C:de"}},
        {{"LANG", "de_DE:fr"}},
        // Names that are not quite locales, taken apart as GLib does.
        {{"LANG", "a_b.c@d.e"}},
        {{"LANG", "de@x_y"}},
        {{"LANG", "de.x_y"}},
        {{"LANG", "de_DE@euro.UTF-8"}},
        {{"LANG", "_DE"}},
        {{"LANG", ".UTF-8"}},
        {{"LANG", "@x"}},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (auto [name, value] : c) shown += std::string(name) + "=" + value + " ";
        EXPECT_EQ(our_language_names(c), glib_language_names(c)) << shown;
    }
}

// Where we and GLib part on purpose, each shown to still hold.
TEST(KeyFileOracle, ListedDifferences)
{
    // 1. A locale named by an alias of locale.alias ("french"): GLib looks
    //    the name up in /usr/share/locale/locale.alias and tries
    //    fr_FR.ISO-8859-1 and its variants; we take the name as it is. Such
    //    names went out of use with the locales of one character set each.
    const locale_env french = {{"LANG", "french"}};
    EXPECT_EQ(our_language_names(french), (std::vector<std::string>{"french", "C"}));
    EXPECT_EQ(glib_language_names(french).front(), "fr_FR.ISO-8859-1");

    // 2. A locale in a key that holds a character beyond ASCII that is no
    //    letter or digit ("k[a€]"): GLib refuses the whole file, we read it
    //    (see is_locale_char in key_file.cpp). No locale has such a name.
    const std::string euro = "[A]\nk[a\xe2\x82\xac]=1\nj=2\n";
    gkey_file glib(g_key_file_new());
    EXPECT_FALSE(g_key_file_load_from_data(glib.get(), euro.data(), euro.size(), G_KEY_FILE_NONE, nullptr));
    auto ours = key_file::parse(euro);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->string("A", "j"), "2");
}

// ---- made at random ------------------------------------------------------------

namespace {

/// Files of lines drawn from pieces that parsers get wrong: blanks of
/// every kind around everything, line ends with and without "\r", zero
/// bytes, bytes that are not UTF-8 or only continue a sequence, escapes,
/// lists, locales, and group and key names that are nearly right.
class random_files {
public:
    explicit random_files(unsigned seed) : rng_(seed) {}

    std::string file()
    {
        std::string text;
        if (chance(90)) text += group() + end_of_line();
        int lines = pick(12);
        for (int i = 0; i < lines; i++) text += line() + end_of_line();
        if (chance(30) && !text.empty()) text.pop_back();  // no final line break
        return text;
    }

private:
    bool chance(int percent) { return pick(100) < percent; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    template <size_t N>
    std::string one_of(const char *const (&options)[N])
    {
        return options[pick(N)];
    }

    std::string blanks()
    {
        static const char *const options[] = {"", "", "", " ", "\t", "  ", "\f", "\r", "\v", " \t "};
        return one_of(options);
    }
    std::string end_of_line()
    {
        static const char *const options[] = {"\n", "\n", "\n", "\n", "\r\n", "\r\r\n", "\r", "\n\n"};
        return one_of(options);
    }
    std::string odd_byte()
    {
        // The empty option stands for a zero byte.
        static const char *const options[] = {"\x80", "\xbf", "\xc3", "\xc3\xa9", "\xe2\x82\xac", "\xff",
                                              "\xed\xa0\x80", "\xc0\xaf", "\x01", "\x7f", ""};
        std::string piece = one_of(options);
        if (piece.empty()) piece.push_back('\0');
        return piece;
    }
    std::string word()
    {
        static const char *const options[] = {"Name", "Exec", "MimeType", "k", "Hidden", "a b", "x-y"};
        std::string w = one_of(options);
        if (chance(5)) w.insert(pick(static_cast<int>(w.size()) + 1), odd_byte());
        return w;
    }
    std::string group()
    {
        static const char *const names[] = {"Desktop Entry", "MIME Cache", "Default Applications", "A", "A", ""};
        std::string name = one_of(names);
        if (chance(3)) name.insert(pick(static_cast<int>(name.size()) + 1), one_of({"[", "]", "\x01", "\x7f"}));
        if (chance(5)) name.insert(pick(static_cast<int>(name.size()) + 1), odd_byte());
        std::string line = blanks() + "[" + name;
        if (!chance(2)) line += "]";
        if (chance(10)) line += one_of({" ", "\t", " \t", "x", "]", "\x80", "\xc3\xa9", "\f", " \x80"});
        return line;
    }
    std::string locale()
    {
        static const char *const options[] = {"de", "de_DE", "de_DE.UTF-8", "de_DE@euro", "sr_RS@latin",
                                              "sr@latin", "C", "fr", ""};
        static const char *const bad[] = {"d e", "de]", "de[x", "de\x01"};
        // Bytes beyond ASCII only as GLib and we judge them alike: letters
        // (é), and what is not UTF-8.
        static const char *const odd[] = {"\xc3\xa9", "\x80", "\xc3", "\xff", "\x01", " ", "\xed\xa0\x80"};
        std::string l = chance(3) ? one_of(bad) : one_of(options);
        if (chance(4)) l.insert(pick(static_cast<int>(l.size()) + 1), one_of(odd));
        return l;
    }
    std::string key()
    {
        std::string k = word();
        if (chance(30)) {
            if (chance(2)) k += " ";
            k += "[" + locale();
            if (!chance(2)) k += "]";
            if (chance(2)) k += one_of({"x", "]", "\x80", " "});
        }
        if (chance(1)) k.insert(0, one_of({"[", "]", "#"}));
        return k;
    }
    std::string value()
    {
        static const char *const pieces[] = {
            "a", "b c", ";", ";", "\\;", "\\s", "\\n", "\\t", "\\r", "\\\\", "\\x", "\\", "true", "false",
            "1", "0", " ", "\t", "=", "#", "%f", "text/plain", "a.desktop;", "[x]"};
        std::string v;
        int n = pick(5);
        for (int i = 0; i < n; i++) v += chance(8) ? odd_byte() : one_of(pieces);
        return v;
    }
    std::string line()
    {
        switch (pick(100)) {
        case 0: return blanks() + word();  // no "="
        case 1: return blanks() + "=" + value();
        case 2: case 3: case 4: case 5: return blanks();
        case 6: case 7: case 8: case 9: return blanks() + "#" + value();
        case 10: case 11: case 12: case 13: return group();
        default: return blanks() + key() + blanks() + "=" + blanks() + value() + (chance(10) ? blanks() : "");
        }
    }

    std::mt19937 rng_;
};

}  // namespace

TEST(KeyFileOracle, RandomFilesParseAsGLibParsesThem)
{
    // About a third of them load; the others are refused for one line.
    random_files make(20261221);
    for (int i = 0; i < 40000 && !HasFailure(); i++) compare(make.file(), "random file " + std::to_string(i));
}
