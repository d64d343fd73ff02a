// The handler chosen, and the arguments it gets, against GIO's choice
// (g_app_info_get_default_for_type) and GIO's own launch of it, in private
// XDG setups that cover the precedence rules. GIO reads the XDG
// directories once per process, so each setup is asked in a child of its
// own. Where we decide otherwise on purpose, the case says so, with the
// reason: those are the remaining differences.

#include "freedesktop/handler.h"

#include "child.h"
#include "eventually.h"
#include "scratch.h"

#include "win32/winerror.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorn::freedesktop;
using list = std::vector<std::string>;

namespace {

/// What our choice gives where GIO would start a program it cannot run.
std::string describe(status error) { return "error " + std::to_string(static_cast<int>(error)); }

/// The MIME database of this machine as GIO reads it, from the text files
/// shared-mime-info writes beside its cache: aliases, subclasses, and the
/// implicit rules.
class system_types : public type_hierarchy {
public:
    system_types()
    {
        std::ifstream aliases("/usr/share/mime/aliases"), subclasses("/usr/share/mime/subclasses");
        for (std::string alias, type; aliases >> alias >> type;) aliases_[alias] = type;
        for (std::string type, parent; subclasses >> type >> parent;) parents_[type].push_back(parent);
    }
    std::string unalias(std::string_view type) const override
    {
        auto it = aliases_.find(std::string(type));
        return it == aliases_.end() ? std::string(type) : it->second;
    }
    std::vector<std::string> broader_types(std::string_view type) const override
    {
        list chain = {std::string(type)};
        for (size_t i = 0; i < chain.size(); i++) {
            auto it = parents_.find(chain[i]);
            if (it == parents_.end()) continue;
            for (const auto &parent : it->second) add(&chain, unalias(parent));
        }
        if (type.starts_with("text/")) add(&chain, "text/plain");
        if (!type.starts_with("inode/")) add(&chain, "application/octet-stream");
        return chain;
    }
    std::vector<std::string> aliases_of(std::string_view type) const override
    {
        list out;
        for (const auto &[alias, canonical] : aliases_)
            if (canonical == type) out.push_back(alias);
        return out;
    }

private:
    static void add(list *chain, const std::string &type)
    {
        if (std::find(chain->begin(), chain->end(), type) == chain->end()) chain->push_back(type);
    }
    std::map<std::string, std::string> aliases_;
    std::map<std::string, list> parents_;
};

struct file_spec {
    std::string path;  ///< below the setup's root
    std::string text;
};

/// A program that writes its arguments (argv[0] included), each ended by
/// a zero byte, to $RECORD. It writes them aside and renames them into
/// place, so that a record that is there is whole.
const std::string recorder_script = "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$RECORD.part\" &&\n"
                                    "exec mv \"$RECORD.part\" \"$RECORD\"\n";

/// An entry whose program is the recorder: its first argument tells which
/// entry ran.
std::string rec(const std::string &types, const std::string &args = "%f", const std::string &extra = "")
{
    return "[Desktop Entry]\nType=Application\nName=Recorder\nIcon=rec-icon\nExec=recorder " + args +
           "\nMimeType=" + types + "\n" + extra;
}

/// What one side decided: the entry, and the arguments its program got
/// (argv[0] included).
struct choice {
    std::string id;  ///< "-": none
    list argv;
    bool operator==(const choice &) const = default;
};

std::ostream &operator<<(std::ostream &out, const choice &c)
{
    out << c.id << " [";
    for (const auto &arg : c.argv) out << " '" << arg << "'";
    return out << " ]";
}

/// One question to both sides: the default for a type (or a URL's scheme),
/// and, when a target is given, the command for it.
struct query {
    std::string type;    ///< empty: the URL's scheme
    std::string target;  ///< a path below the root, or a URL; empty: choose only
};

class HandlerOracle : public ::testing::Test {
protected:
    /// A fresh private setup: config/ (the user's configuration),
    /// sysconfig/, data/ (the user's data), sys1/ and sys2/ (the system's
    /// data, sys2 with this machine's MIME database), bin/ with the
    /// recorder; a mimeinfo.cache made in each applications directory that
    /// holds entries, unless without_cache.
    void make(const std::vector<file_spec> &files, bool with_caches = true)
    {
        std::filesystem::remove_all(root);
        for (const char *dir : {"config", "sysconfig", "data/applications", "sys1/applications",
                                "sys2/applications", "bin", "docs"})
            std::filesystem::create_directories(root + "/" + dir);
        std::filesystem::create_directory_symlink("/usr/share/mime", root + "/sys2/mime");
        write({"bin/recorder", recorder_script}, 0755);
        write({"docs/notes.txt", "words\n"});
        write({"docs/a b;c.txt", "words\n"});
        for (const auto &f : files) write(f, f.path.starts_with("bin/") ? 0755 : 0644);
        if (!with_caches) return;
        for (const char *dir : {"data/applications", "sys1/applications", "sys2/applications"}) {
            bool has_entries = false;
            for (auto &e : std::filesystem::recursive_directory_iterator(root + "/" + dir))
                has_entries |= e.path().extension() == ".desktop";
            if (has_entries) run({"update-desktop-database", "-q", root + "/" + dir});
        }
    }

    void write(const file_spec &f, mode_t mode = 0644) { tree.write(f.path, f.text, mode); }

    static void run(const list &argv)
    {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
    }

    /// GIO's choice and ours, each asked in a child of its own under the
    /// setup's environment.
    std::pair<choice, choice> ask(const query &q, const std::string &desktops = "")
    {
        return {in_child([&] { return gio_choice(q); }, desktops),
                in_child([&] { return our_choice(q); }, desktops)};
    }

    std::string target_of(const query &q) const
    {
        if (q.target.empty() || q.target.find("://") != std::string::npos) return q.target;
        return root + "/" + q.target;
    }

    choice gio_choice(const query &q)
    {
        GAppInfo *info = nullptr;
        if (!q.type.empty()) {
            info = g_app_info_get_default_for_type(q.type.c_str(), FALSE);
        } else {
            std::string scheme = q.target.substr(0, q.target.find(':'));
            info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
        }
        if (!info) return {"-", {}};
        choice c{g_app_info_get_id(info), {}};
        std::string target = target_of(q);
        if (!target.empty()) c.argv = gio_launch(info, target);
        g_object_unref(info);
        return c;
    }

    /// What GIO's own launch gives the recorder: a path as a file, a URL as
    /// the URL given (a file made of it would lose its fragment).
    list gio_launch(GAppInfo *info, const std::string &target)
    {
        std::string record = root + "/record";
        std::filesystem::remove(record);
        setenv("RECORD", record.c_str(), 1);
        bool launched;
        if (target.starts_with("/")) {
            GList *files = g_list_append(nullptr, g_file_new_for_path(target.c_str()));
            launched = g_app_info_launch(info, files, nullptr, nullptr);
            g_list_free_full(files, g_object_unref);
        } else {
            GList *uris = g_list_append(nullptr, const_cast<char *>(target.c_str()));
            launched = g_app_info_launch_uris(info, uris, nullptr, nullptr);
            g_list_free(uris);
        }
        if (!launched) return {"(launch failed)"};
        // The recorder runs on its own, and its record is whole once there.
        eventually([&] { return std::filesystem::exists(record); });
        std::ifstream in(record, std::ios::binary);
        list argv;
        for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
        return argv;
    }

    choice our_choice(const query &q)
    {
        std::string target = target_of(q);
        bool url = target.find("://") != std::string::npos && !target.starts_with("file:");
        open_request request{target.empty() ? root + "/docs/notes.txt" : target, url, q.type, "", ""};
        if (target.starts_with("file:")) request.is_url = true;
        open_command command;
        status error = find_handler(request, types_, &command);
        if (error != status::ok) return {error == status::no_handler ? "-" : describe(error), {}};
        choice c{command.entry_id, {}};
        if (!target.empty()) c.argv = command.argv;
        return c;
    }

    /// Runs f in a child under the setup's environment; what it returns
    /// comes back through a pipe, each string ended by a zero byte.
    template <class F>
    choice in_child(F f, const std::string &desktops)
    {
        std::string text = output_of_child([&] {
            setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
            setenv("XDG_CONFIG_DIRS", (root + "/sysconfig").c_str(), 1);
            setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
            setenv("XDG_DATA_DIRS", (root + "/sys1:" + root + "/sys2" + extra_data_dirs).c_str(), 1);
            setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
            setenv("LANG", "C.UTF-8", 1);
            for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "DISPLAY", "WAYLAND_DISPLAY"})
                unsetenv(name);
            if (desktops.empty()) unsetenv("XDG_CURRENT_DESKTOP");
            else setenv("XDG_CURRENT_DESKTOP", desktops.c_str(), 1);
            choice c = f();
            std::string out = c.id + '\0';
            for (const auto &arg : c.argv) out += arg + '\0';
            return out;
        });
        list fields;
        std::istringstream in(text);
        for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
        if (fields.empty()) return {"(child failed)", {}};
        return {fields[0], list(fields.begin() + 1, fields.end())};
    }

    struct case_t {
        const char *what;
        std::vector<file_spec> files;
        query q;
        std::string desktops = "";
    };
    /// Each case: GIO and we choose alike, and give the same arguments.
    void expect_same(const std::vector<case_t> &cases)
    {
        for (const auto &c : cases) {
            make(c.files);
            auto [gio, ours] = ask(c.q, c.desktops);
            EXPECT_NE(gio.id, "(child failed)") << c.what;
            EXPECT_EQ(ours, gio) << c.what;
        }
    }

    temp_dir tree;
    const std::string root = tree.path();
    /// More system data directories after sys1 and sys2 (":/usr/share").
    std::string extra_data_dirs;
    system_types types_;
};

const std::string defaults = "[Default Applications]\n";
const std::string added = "[Added Associations]\n";
const std::string removed = "[Removed Associations]\n";

}  // namespace

TEST_F(HandlerOracle, TheLevelsOfMimeappsList)
{
    const std::string both = "text/plain;";
    auto entries = [&](std::vector<file_spec> more) {
        more.push_back({"data/applications/a.desktop", rec(both, "a %f")});
        more.push_back({"data/applications/b.desktop", rec(both, "b %f")});
        more.push_back({"data/applications/c.desktop", rec(both, "c %f")});
        return more;
    };
    expect_same({
        {"no list: the most preferred association", entries({}), {"text/plain", "docs/notes.txt"}},
        {"the user's list", entries({{"config/mimeapps.list", defaults + "text/plain=b.desktop\n"}}),
         {"text/plain", "docs/notes.txt"}},
        {"the user's before the system's",
         entries({{"config/mimeapps.list", defaults + "text/plain=b.desktop\n"},
                  {"sysconfig/mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}},
        {"the system's configuration", entries({{"sysconfig/mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}},
        {"the configuration before the data directories",
         entries({{"sysconfig/mimeapps.list", defaults + "text/plain=c.desktop\n"},
                  {"data/applications/mimeapps.list", defaults + "text/plain=b.desktop\n"}}),
         {"text/plain", ""}},
        {"the user's data directory",
         entries({{"data/applications/mimeapps.list", defaults + "text/plain=b.desktop\n"},
                  {"sys1/applications/mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}},
        {"a system data directory", entries({{"sys2/applications/mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}},
        {"the desktop's own list first",
         entries({{"config/mimeapps.list", defaults + "text/plain=b.desktop\n"},
                  {"config/vorn-mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}, "Vorn:GNOME"},
        {"the desktops in their order",
         entries({{"config/gnome-mimeapps.list", defaults + "text/plain=b.desktop\n"},
                  {"config/vorn-mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}, "GNOME:Vorn"},
        {"a higher level's list before a lower level's desktop list",
         entries({{"config/mimeapps.list", defaults + "text/plain=b.desktop\n"},
                  {"sysconfig/vorn-mimeapps.list", defaults + "text/plain=c.desktop\n"}}),
         {"text/plain", ""}, "Vorn"},
        {"the next of a list when one is not installed",
         entries({{"config/mimeapps.list", defaults + "text/plain=x.desktop;b.desktop\n"},
                  {"data/applications/x.desktop", rec(both, "x %f", "TryExec=no-such\n")}}),
         {"text/plain", ""}},
        {"... nor its program",
         entries({{"config/mimeapps.list", defaults + "text/plain=x.desktop;c.desktop\n"},
                  {"data/applications/x.desktop", "[Desktop Entry]\nType=Application\nName=X\nExec=no-such %f\n"
                                                  "MimeType=text/plain;\n"}}),
         {"text/plain", ""}},
        {"an alias among the defaults", {{"config/mimeapps.list", defaults + "text/x-c=b.desktop\n"},
                                         {"data/applications/a.desktop", rec("text/x-csrc;", "a %f")},
                                         {"data/applications/b.desktop", rec("text/x-csrc;", "b %f")}},
         {"text/x-csrc", ""}},
    });
}

TEST_F(HandlerOracle, ADefaultAsItStands)
{
    // Whatever its entry lists, an installed default is the default.
    expect_same({
        {"one listing no type, over the system's default",
         {{"config/mimeapps.list", defaults + "application/pdf=none.desktop\n"},
          {"sysconfig/mimeapps.list", defaults + "application/pdf=pdf.desktop\n"},
          {"data/applications/none.desktop", rec("", "none %f")},
          {"sys1/applications/pdf.desktop", rec("application/pdf;", "pdf %f")}},
         {"application/pdf", "docs/notes.txt"}},
        {"one listing only a parent type, over an entry listing the type",
         {{"config/mimeapps.list", defaults + "application/x-shellscript=plain.desktop\n"},
          {"data/applications/plain.desktop", rec("text/plain;", "plain %f")},
          {"sys1/applications/sh.desktop", rec("application/x-shellscript;", "sh %f")}},
         {"application/x-shellscript", ""}},
        {"one under an alias key",
         {{"config/mimeapps.list", defaults + "application/x-pdf=plain.desktop\n"},
          {"data/applications/plain.desktop", rec("text/plain;", "plain %f")},
          {"sys1/applications/pdf.desktop", rec("application/pdf;", "pdf %f")}},
         {"application/pdf", ""}},
        {"one whose association is removed",
         {{"config/mimeapps.list", defaults + "text/plain=a.desktop\n" + removed + "text/plain=a.desktop\n"},
          {"data/applications/a.desktop", rec("text/plain;", "a %f")},
          {"data/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", ""}},
    });
}

TEST_F(HandlerOracle, AssociationsLevelByLevel)
{
    expect_same({
        {"a higher directory's entry before a lower level's addition",
         {{"data/applications/home.desktop", rec("text/plain;", "home %f")},
          {"sys1/applications/mimeapps.list", added + "text/plain=low.desktop;\n"},
          {"sys1/applications/low.desktop", rec("image/png;", "low %f")}},
         {"text/plain", "docs/notes.txt"}},
        {"a higher level's addition before a directory's entry",
         {{"sysconfig/mimeapps.list", added + "text/plain=low.desktop;\n"},
          {"data/applications/home.desktop", rec("text/plain;", "home %f")},
          {"sys1/applications/low.desktop", rec("image/png;", "low %f")}},
         {"text/plain", ""}},
        {"a removal below leaves the entry above",
         {{"data/applications/home.desktop", rec("text/plain;", "home %f")},
          {"sys1/applications/mimeapps.list", removed + "text/plain=home.desktop;\n"},
          {"sys1/applications/other.desktop", rec("text/plain;", "other %f")}},
         {"text/plain", ""}},
        {"a removal blocks the directories below",
         {{"sys1/applications/mimeapps.list", removed + "text/plain=b.desktop;\n"},
          {"sys1/applications/a.desktop", rec("image/png;", "a %f")},
          {"sys2/applications/b.desktop", rec("text/plain;", "b %f")},
          {"sys2/applications/c.desktop", rec("text/plain;", "c %f")}},
         {"text/plain", ""}},
        {"a removal in the configuration",
         {{"config/mimeapps.list", removed + "text/plain=a.desktop;\n"},
          {"data/applications/a.desktop", rec("text/plain;", "a %f")},
          {"sys1/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", ""}},
        {"an alias in the cache", {{"data/applications/a.desktop", rec("application/x-pdf;", "a %f")}},
         {"application/pdf", ""}},
        {"an alias in the additions",
         {{"config/mimeapps.list", added + "application/x-pdf=b.desktop;\n"},
          {"data/applications/a.desktop", rec("application/pdf;", "a %f")},
          {"data/applications/b.desktop", rec("image/png;", "b %f")}},
         {"application/pdf", ""}},
        {"an alias in the removals",
         {{"config/mimeapps.list", removed + "application/x-pdf=a.desktop;\n"},
          {"data/applications/a.desktop", rec("application/pdf;", "a %f")},
          {"data/applications/b.desktop", rec("application/pdf;", "b %f")}},
         {"application/pdf", ""}},
    });
}

TEST_F(HandlerOracle, TypesFromTheMostSpecific)
{
    expect_same({
        {"an application of text/x-csrc before the default of text/plain",
         {{"config/mimeapps.list", defaults + "text/plain=plain.desktop\n"},
          {"data/applications/plain.desktop", rec("text/plain;", "plain %f")},
          {"sys1/applications/c.desktop", rec("text/x-csrc;", "c %f")}},
         {"text/x-csrc", "docs/notes.txt"}},
        {"without one, the default of text/plain",
         {{"config/mimeapps.list", defaults + "text/plain=plain.desktop\n"},
          {"data/applications/plain.desktop", rec("text/plain;", "plain %f")},
          {"data/applications/png.desktop", rec("image/png;", "png %f")}},
         {"text/x-csrc", ""}},
        {"a parent listed in the database",
         {{"data/applications/xml.desktop", rec("application/xml;", "xml %f")}}, {"image/svg+xml", ""}},
    });
}

TEST_F(HandlerOracle, EntriesByTheNormalRules)
{
    expect_same({
        {"hidden: no association, nor one of the copies below it",
         {{"data/applications/a.desktop", rec("text/plain;", "a %f", "Hidden=true\n")},
          {"sys1/applications/a.desktop", rec("text/plain;", "a-below %f")},
          {"sys1/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", "docs/notes.txt"}},
        {"the same id twice: the first data directory's",
         {{"sys1/applications/a.desktop", rec("text/plain;", "first %f")},
          {"sys2/applications/a.desktop", rec("text/plain;", "second %f")}},
         {"text/plain", "docs/notes.txt"}},
        {"vendor directories", {{"data/applications/vendor/sub/app.desktop", rec("text/plain;", "v %f")}},
         {"text/plain", "docs/notes.txt"}},
        {"a named vendor id",
         {{"config/mimeapps.list", defaults + "text/plain=vendor-app.desktop\n"},
          {"data/applications/vendor/app.desktop", rec("text/plain;", "v %f")},
          {"data/applications/other.desktop", rec("text/plain;", "o %f")}},
         {"text/plain", ""}},
        {"no application: a link",
         {{"config/mimeapps.list", defaults + "text/plain=l.desktop;b.desktop\n"},
          {"data/applications/l.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=x\nMimeType=text/plain;\n"},
          {"data/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", ""}},
        {"a file that is refused gives way to the next of its id",
         {{"config/mimeapps.list",
           defaults + "text/plain=a.desktop;b.desktop\n" + added + "text/plain=a.desktop\n"},
          {"data/applications/a.desktop", "[Desktop Entry]\nType=Application\ngarbage\n"},
          {"sys1/applications/a.desktop", rec("text/plain;", "a-below %f")},
          {"sys1/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", "docs/notes.txt"}},
        {"but keeps the association of the directory below out",
         {{"data/applications/a.desktop", "[Desktop Entry]\nType=Application\ngarbage\n"},
          {"sys1/applications/a.desktop", rec("text/plain;", "a-below %f")},
          {"sys1/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", ""}},
        {"one whose program is missing gives way too",
         {{"data/applications/a.desktop", "[Desktop Entry]\nType=Application\nName=A\nExec=no-such %f\n"
                                          "MimeType=text/plain;\n"},
          {"sys1/applications/a.desktop", rec("text/plain;", "a-below %f")}},
         {"text/plain", "docs/notes.txt"}},
    });
}

TEST_F(HandlerOracle, UrlSchemes)
{
    const std::string web = "x-scheme-handler/vornweb;";
    expect_same({
        {"the scheme's handler", {{"data/applications/web.desktop", rec(web, "web %u")}},
         {"", "vornweb://host/a b?x=1&y=%20#frag"}},
        {"its default", {{"config/mimeapps.list", defaults + "x-scheme-handler/vornweb=b.desktop\n"},
                         {"data/applications/a.desktop", rec(web, "a %u")},
                         {"data/applications/b.desktop", rec(web, "b %U")}},
         {"", "vornweb://host/x"}},
        {"none", {{"data/applications/a.desktop", rec("text/plain;", "a %u")}}, {"", "vornnone://x"}},
    });
}

TEST_F(HandlerOracle, ArgumentsAsGioGivesThem)
{
    auto one = [](const std::string &args, const std::string &extra = "") {
        return std::vector<file_spec>{{"data/applications/a.desktop", rec("text/plain;", args, extra)}};
    };
    expect_same({
        {"a path", one("%f"), {"text/plain", "docs/a b;c.txt"}},
        {"a list of paths", one("--files %F --end"), {"text/plain", "docs/a b;c.txt"}},
        {"a path for %u", one("%u"), {"text/plain", "docs/a b;c.txt"}},
        {"a path for %U", one("%U"), {"text/plain", "docs/a b;c.txt"}},
        {"a file: URL for %f", one("%f"), {"text/plain", "file://" + root + "/docs/a%20b%3Bc.txt"}},
        {"the entry's fields", one("%i --name %c %k %f"), {"text/plain", "docs/notes.txt"}},
        // In the file: "a b" "\\$HOME" "x\\\\y" "say \\"hi\\"": the key file's escapes,
        // then the Exec line's quoting.
        {"quoting and escapes",
         one("\"a b\" \"\\\\$HOME\" \"x\\\\\\\\y\" \"say \\\\\"hi\\\\\"\" 100%% --x=%f"),
         {"text/plain", "docs/notes.txt"}},
        // As GIO has them: a line without file codes takes the path at its
        // end, and X-GIO-NoFuse asks for file: URLs.
        {"no file code", one("--new-window"), {"text/plain", "docs/a b;c.txt"}},
        {"X-GIO-NoFuse", one("%U", "X-GIO-NoFuse=true\n"), {"text/plain", "docs/a b;c.txt"}},
        {"X-GIO-NoFuse with %u", one("--one %u", "X-GIO-NoFuse=true\n"), {"text/plain", "docs/notes.txt"}},
        {"X-GIO-NoFuse leaves %f", one("%f", "X-GIO-NoFuse=true\n"), {"text/plain", "docs/notes.txt"}},
    });
}

TEST_F(HandlerOracle, FileUrlsWithAFragment)
{
    auto one = [](const std::string &args, const std::string &extra = "") {
        return std::vector<file_spec>{{"data/applications/a.desktop", rec("text/plain;", args, extra)}};
    };
    const std::string url = "file://" + root + "/docs/notes.txt#part";
    const std::string escaped = "file://" + root + "/docs/a%20b%3Bc.txt#x%20y#z";
    expect_same({
        {"%f: the path", one("%f"), {"text/plain", url}},
        {"%F: the path", one("%F"), {"text/plain", url}},
        {"%u: the URL", one("%u"), {"text/plain", url}},
        {"%U: the URL", one("%U"), {"text/plain", url}},
        {"%f: escapes in the name and the fragment", one("%f"), {"text/plain", escaped}},
        {"%u: escapes in the name and the fragment", one("%u"), {"text/plain", escaped}},
        {"%f: an empty fragment", one("%f"), {"text/plain", "file://" + root + "/docs/notes.txt#"}},
        {"%U: an empty fragment", one("%U"), {"text/plain", "file://" + root + "/docs/notes.txt#"}},
        {"X-GIO-NoFuse", one("%U", "X-GIO-NoFuse=true\n"), {"text/plain", url}},
        {"a line without file codes", one("--new-window"), {"text/plain", url}},
    });
}

TEST_F(HandlerOracle, ThemedIconNamesForTheIconCode)
{
    std::vector<case_t> cases;
    for (const char *icon : {"testicon.svg", "testicon.png", "test.icon.xpm", "testicon.PNG", "testicon.jpg",
                             "/usr/share/pixmaps/testicon.png"}) {
        std::string entry = rec("text/plain;", "%i %f");
        entry.replace(entry.find("rec-icon"), std::string("rec-icon").size(), icon);
        cases.push_back({icon, {{"data/applications/a.desktop", entry}}, {"text/plain", "docs/notes.txt"}});
    }
    expect_same(cases);
}

TEST_F(HandlerOracle, ThisMachinesApplications)
{
    // Every type this machine's entries claim, with those entries where
    // they are installed and a user's choice above them.
    std::ifstream cache("/usr/share/applications/mimeinfo.cache");
    std::set<std::string> types;
    for (std::string line; std::getline(cache, line);) {
        if (line.find('=') != std::string::npos) types.insert(line.substr(0, line.find('=')));
    }
    if (types.empty()) GTEST_SKIP() << "no /usr/share/applications/mimeinfo.cache";
    extra_data_dirs = ":/usr/share";
    // A terminal emulator, for the entries that want one.
    make({{"data/applications/mine.desktop", rec("text/plain;text/x-csrc;", "mine %f")},
          {"config/mimeapps.list", defaults + "text/x-csrc=mine.desktop;vim.desktop\n"},
          {"bin/x-terminal-emulator", "#!/bin/sh\n"}});
    types.insert({"text/x-csrc", "text/x-chdr", "text/plain", "application/x-shellscript"});
    for (const auto &type : types) {
        auto [gio, ours] = ask({type, ""});
        EXPECT_EQ(ours, gio) << type;
    }
}

// ---- the remaining differences, each by rule and with its reason ------------

TEST_F(HandlerOracle, ListedDifferences)
{
    const std::string notes = "docs/notes.txt";
    const std::string recorder = root + "/bin/recorder", path = root + "/" + notes;
    struct case_t {
        const char *rule;
        std::vector<file_spec> files;
        query q;
        std::string gio_id, our_id;
        /// The command line (argv[0] included), where the difference is in it.
        std::optional<list> gio_argv = std::nullopt, our_argv = std::nullopt;
        bool with_caches = true;
    } cases[] = {
        // 1. The mime-apps standard's algorithm takes a level's Removed
        //    Associations into the blacklist before that level's own
        //    entries ("the current directory, or a later one"); GIO applies
        //    them to the directories below only.
        {"a removal counts in its own directory",
         {{"sys1/applications/mimeapps.list", removed + "text/plain=a.desktop;\n"},
          {"sys1/applications/a.desktop", rec("text/plain;", "a %f")},
          {"sys2/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", ""}, "a.desktop", "b.desktop"},
        // 2. Hidden=true deletes the entry (Desktop Entry standard:
        //    "strictly equivalent to the .desktop file not existing at
        //    all"), and the copies of its id below it; GIO starts a hidden
        //    entry that a [Default Applications] list names.
        {"a hidden entry is deleted",
         {{"config/mimeapps.list", defaults + "text/plain=a.desktop;b.desktop\n"},
          {"data/applications/a.desktop", rec("text/plain;", "a %f", "Hidden=true\n")},
          {"data/applications/b.desktop", rec("text/plain;", "b %f")}},
         {"text/plain", ""}, "a.desktop", "b.desktop"},
        // 3. A directory without a mimeinfo.cache: GIO knows no
        //    associations from it; we read its entries' MimeType= keys, as
        //    the cache would have recorded them.
        {"an entry's MimeType= counts where there is no cache",
         {{"data/applications/a.desktop", rec("text/plain;", "a %f")}}, {"text/plain", ""}, "-", "a.desktop",
         std::nullopt, std::nullopt, false},
        // 4. A mimeinfo.cache that is refused (a line that is no key file's):
        //    GIO knows no associations from that directory; we read its
        //    entries, as where there is no cache.
        {"a refused cache is as none",
         {{"data/applications/a.desktop", rec("text/plain;", "a %f")},
          {"data/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=a.desktop;\nbroken line\n"}},
         {"text/plain", ""}, "-", "a.desktop", std::nullopt, std::nullopt, false},
        // 5. Every file type but inode/* is an application/octet-stream, as
        //    shared-mime-info says; GIO falls back to it only where the
        //    database lists the parent.
        {"application/octet-stream for a type without parents",
         {{"data/applications/any.desktop", rec("application/octet-stream;", "any %f")}},
         {"application/x-vorn-unknown", ""}, "-", "any.desktop"},
        // 6. A URL is never given to an Exec line that takes files only:
        //    GIO chooses such an entry and starts it without the URL.
        {"a URL is no file",
         {{"data/applications/a.desktop", rec("x-scheme-handler/vornweb;", "a %f")}},
         {"", "vornweb://host/x"}, "a.desktop", "-", list{recorder, "a"}},
        // 7. A field code inside quotes is refused: GIO puts the path in,
        //    with shell quotes of its own around it.
        {"a field code inside quotes",
         {{"data/applications/a.desktop", rec("text/plain;", "\"%f\"")}}, {"text/plain", notes}, "a.desktop",
         describe(status::exec_refused), list{recorder, "'" + path + "'"}},
        // 8. An Exec line is read by the Desktop Entry standard's
        //    quoting; GIO reads it as a shell would, so that single quotes
        //    and a backslash outside double quotes quote there too.
        {"shell quoting is no Exec line quoting",
         {{"data/applications/a.desktop", rec("text/plain;", "'a b' \\\\x %f")}}, {"text/plain", notes},
         "a.desktop", "a.desktop", list{recorder, "a b", "x", path}, list{recorder, "'a", "b'", "\\x", path}},
        // 9. The deprecated field codes are removed, as the Desktop Entry
        //    standard asks; GIO still gives %d the file's directory
        //    (and then passes the file no more).
        {"deprecated field codes are dropped",
         {{"data/applications/a.desktop", rec("text/plain;", "%d %f")}}, {"text/plain", notes}, "a.desktop",
         "a.desktop", list{recorder, root + "/docs"}, list{recorder, path}},
        // 10. A file code twice in one line: each is the file; GIO gives it
        //    to the first only, its codes taking the files from one list.
        {"a file code twice", {{"data/applications/a.desktop", rec("text/plain;", "--in %f --out %f")}},
         {"text/plain", notes}, "a.desktop", "a.desktop", list{recorder, "--in", path, "--out"},
         list{recorder, "--in", path, "--out", path}},
        // 11. Terminal=true: GIO puts a terminal emulator before the
        //    program whether or not a display can show its window (here
        //    none can); we run the program alone, in a terminal that is
        //    there (with a display, the system's own choice of emulator,
        //    x-terminal-emulator, comes first, given the program found).
        {"a terminal emulator with no display",
         {{"data/applications/a.desktop", rec("text/plain;", "a %f", "Terminal=true\n")},
          {"bin/x-terminal-emulator", recorder_script},
          {"bin/xterm", recorder_script}},
         {"text/plain", notes}, "a.desktop", "a.desktop", list{root + "/bin/xterm", "-e", "recorder", "a", path},
         list{recorder, "a", path}},
        // 12. Values GLib's key-file reader reports as errors: a \" in
        //    Exec= (no escape of the format's) and a lone backslash ending
        //    Path=. We pass the entry over, as those errors ask; the GIO
        //    installed here still runs it, the escape kept as it is
        //    written and the backslash dropped.
        {"a \\\" in the Exec line",
         {{"data/applications/a.desktop", rec("text/plain;", R"("say \"hi\"" %f)")}}, {"text/plain", notes},
         "a.desktop", "-", list{recorder, "say \"hi\"", path}},
        {"a lone backslash ending Path=",
         {{"data/applications/a.desktop", rec("text/plain;", "%f", "Path=" + root + "/docs\\\n")}},
         {"text/plain", notes}, "a.desktop", "-", list{recorder, path}},
    };
    for (const auto &c : cases) {
        make(c.files, c.with_caches);
        auto [gio, ours] = ask(c.q);
        EXPECT_EQ(gio.id, c.gio_id) << c.rule << " (GIO)";
        EXPECT_EQ(ours.id, c.our_id) << c.rule << " (ours)";
        if (c.gio_argv) {
            EXPECT_EQ(gio.argv, *c.gio_argv) << c.rule << " (GIO)";
        }
        if (c.our_argv) {
            EXPECT_EQ(ours.argv, *c.our_argv) << c.rule << " (ours)";
        }
    }
}
