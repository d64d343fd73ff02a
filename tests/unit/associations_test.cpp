// The default application and its command, rule by rule: each case is a
// small tree of mimeapps.list files, caches and desktop entries in a
// private XDG setup, and the handler (or the error) it must give.

#include "freedesktop/handler.h"

#include "fixtures.h"
#include "win32/winerror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>

using namespace vorn::freedesktop;
using list = std::vector<std::string>;

namespace {

/// A MIME database of a few types: aliases, parents, and the implicit
/// rules (text/* is text/plain, everything but inode/* is
/// application/octet-stream).
class table_types : public type_hierarchy {
public:
    // One lookup, not repeated: application/x-pdf gives application/pdf, and a type that is no
    // alias comes back unchanged. The values of aliases_ must therefore be canonical names
    // themselves, since an alias of an alias would be left half resolved.
    std::string unalias(std::string_view type) const override
    {
        auto it = aliases_.find(std::string(type));
        return it == aliases_.end() ? std::string(type) : it->second;
    }
    // The type itself comes first, then its parents breadth first, then the implicit types, none
    // of them twice. For image/svg+xml that is image/svg+xml, application/xml, text/plain,
    // application/octet-stream. The order matters: a handler for an earlier type is preferred to
    // one for a later type.
    std::vector<std::string> broader_types(std::string_view type) const override
    {
        std::vector<std::string> chain = {std::string(type)};
        // The chain grows inside the loop, so it is walked by index and its size is read again
        // each time. A parent just added gets its own turn, which is how application/xml brings in
        // text/plain. The check for duplicates would also end the walk if parents_ held a cycle.
        for (size_t i = 0; i < chain.size(); i++) {
            auto it = parents_.find(chain[i]);
            if (it == parents_.end()) continue;
            for (const auto &parent : it->second)
                if (std::find(chain.begin(), chain.end(), parent) == chain.end()) chain.push_back(parent);
        }
        // An implicit type may be there already as a declared parent, as text/plain is for
        // text/x-csrc; it then keeps its earlier place.
        auto add = [&](const char *t) {
            if (std::find(chain.begin(), chain.end(), t) == chain.end()) chain.push_back(t);
        };
        // Both tests look at the type asked for, not at its parents. inode/directory therefore
        // yields itself alone, which the case of the folder relies on, while text/plain yields
        // itself and application/octet-stream.
        if (type.starts_with("text/")) add("text/plain");
        if (!type.starts_with("inode/")) add("application/octet-stream");
        return chain;
    }
    // The reverse of unalias, by a walk over the whole map: application/pdf gives
    // application/x-pdf. The type has to be canonical already; an alias passed in yields an empty
    // list.
    std::vector<std::string> aliases_of(std::string_view type) const override
    {
        std::vector<std::string> out;
        for (const auto &[alias, canonical] : aliases_)
            if (canonical == type) out.push_back(alias);
        return out;
    }

private:
    std::map<std::string, std::string> aliases_ = {{"application/x-pdf", "application/pdf"},
                                                   {"text/x-c", "text/x-csrc"}};
    // Declared parents, to which broader_types adds the implicit ones. The two steps from
    // image/svg+xml through application/xml to text/plain let a case tell a nearer parent from a
    // farther one.
    std::map<std::string, list> parents_ = {{"text/x-csrc", {"text/plain"}},
                                            {"image/svg+xml", {"application/xml"}},
                                            {"application/xml", {"text/plain"}}};
};

// An aggregate, so that the case tables can write path and text and leave the mode out. A program
// needs 0755 as the third value: a file without the execute bit is not found as a program.
struct file_spec {
    std::string path;  ///< below the setup's root
    std::string text;
    int mode = 0644;
};

/// A desktop entry of the program "app" (on PATH), with its first word
/// telling which entry ran.
std::string app(const std::string &types, const std::string &extra = "", const std::string &exec = "app %f")
{
    // exec goes in as it is, unchecked, so a case can hand over a broken line such as one with an
    // unterminated quote. extra lands after MimeType= in the same group, and each of its lines
    // must bring its own newline. With types empty the entry lists no type, and is reached through
    // a list, a cache or its own name.
    return "[Desktop Entry]\nType=Application\nName=App\nExec=" + exec + "\nMimeType=" + types + "\n" + extra;
}

/// A private XDG setup: config/ the user's configuration, sysconfig/ the
/// system's, data/ the user's data, sys1/ and sys2/ the system's data
/// directories; bin/ holds the program "app", and is PATH.
class Associations : public ::testing::Test {
protected:
    // Points the lookup at the tree instead of the machine's own setup. sys1 stands before sys2
    // and so ranks higher. With both display variables unset, a terminal emulator plays no part
    // until a test sets one of them; with PATH holding bin/ alone, a name such as missing-program
    // is sure to be missing.
    void SetUp() override
    {
        env.set("XDG_CONFIG_HOME", root + "/config");
        env.set("XDG_CONFIG_DIRS", root + "/sysconfig");
        env.set("XDG_DATA_HOME", root + "/data");
        env.set("XDG_DATA_DIRS", root + "/sys1:" + root + "/sys2");
        env.set("PATH", root + "/bin");
        env.unset("XDG_CURRENT_DESKTOP");
        env.unset("DISPLAY");
        env.unset("WAYLAND_DISPLAY");
        env.set("LANG", "C");
        env.unset("LANGUAGE");
        env.unset("LC_ALL");
        env.unset("LC_MESSAGES");
    }
    /// A fresh tree of these files (and bin/app).
    void make(const std::vector<file_spec> &files)
    {
        // root itself goes too, and create_directories makes it again under the same name, so tree
        // still removes it at the end. Without this step a file of one case would be there to
        // decide the next.
        std::filesystem::remove_all(root);
        // These exist even when a case puts nothing in them, so that no case depends on a missing
        // directory by accident.
        for (const char *dir : {"config", "sysconfig", "data/applications", "sys1/applications",
                                "sys2/applications", "bin"})
            std::filesystem::create_directories(root + "/" + dir);
        write({"bin/app", "#!/bin/sh\n", 0755});
        for (const auto &f : files) write(f);
    }
    // Adds to the tree as it stands, without clearing it; the terminal tests put their emulators
    // in this way.
    void write(const file_spec &f) { tree.write(f.path, f.text, f.mode); }

    /// The handler's entry id, or "error N" with the status's number.
    std::string handler_for(const open_request &request)
    {
        open_command command;
        status error = find_handler(request, types, &command);
        // A failure becomes text so that one string comparison serves both outcomes. The two
        // cannot be confused, as the ids expected here end in .desktop.
        if (error != status::ok) return "error " + std::to_string(static_cast<int>(error));
        return command.entry_id;
    }
    std::string handler_for_type(const std::string &type)
    {
        // The request's fields by position: the target, whether it is a URL, its MIME type, a
        // class naming an entry or a type, and the working directory asked for. No case creates
        // root/doc: the type is given, so the lookup does not need the file to exist.
        return handler_for({root + "/doc", false, type, "", ""});
    }

    struct case_t {
        const char *what;
        std::vector<file_spec> files;
        std::string type;
        std::string expected;  ///< an entry id, or "error N"
    };
    void check(const std::vector<case_t> &cases)
    {
        // Each case gets its own tree but shares the environment, so a test that needs another
        // variable sets it before calling check. EXPECT_EQ lets the remaining cases run after a
        // failure.
        for (const auto &c : cases) {
            make(c.files);
            EXPECT_EQ(handler_for_type(c.type), c.expected) << c.what;
        }
    }

    // Declared before root, which is initialised from it: members are built in the order of their
    // declaration.
    temp_dir tree;
    const std::string root = tree.path();
    scoped_env env;
    table_types types;
};

// Spelled just as handler_for spells a failure, since the two are compared as strings; a change to
// one form needs the same change in the other.
const std::string no_association = "error " + std::to_string(static_cast<int>(status::no_handler));
// What a refused Exec line gives when no other entry can take its place. Where another can, that
// one is chosen and the refusal does not show.
const std::string bad_format = "error " + std::to_string(static_cast<int>(status::exec_refused));
// For an entry named by its class whose Exec program is missing. Such an entry reached through its
// type is passed over instead, and the lookup ends in no_association if nothing else is left.
const std::string file_not_found = "error " + std::to_string(static_cast<int>(status::program_missing));

}  // namespace

TEST_F(Associations, ADefaultThatIsNotInstalledGivesWayToTheNext)
{
    // The cases share this list, and make an entry nonexistent by writing no file for it. Where no
    // default is installed, a names a missing program and b and c have no file, so the MimeType=
    // of z decides.
    const std::string defaults = "[Default Applications]\ntext/plain=a.desktop;b.desktop;c.desktop\n";
    // The last two cases differ in their error. A missing program counts as not installed and
    // leaves no handler at all, while a refused Exec line is reported as such once nothing else is
    // found.
    check({
        {"the first default", {{"config/mimeapps.list", defaults}, {"data/applications/a.desktop", app("text/plain;")},
                               {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "a.desktop"},
        {"its program is not on PATH",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "", "missing-program %f")},
          {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "b.desktop"},
        {"its TryExec is not found",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "TryExec=missing-program\n")},
          {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "b.desktop"},
        {"it does not exist, or is no application",
         {{"config/mimeapps.list", defaults},
          {"data/applications/b.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=x\nMimeType=text/plain;\n"},
          {"data/applications/c.desktop", app("text/plain;")}}, "text/plain", "c.desktop"},
        {"its Exec line is refused",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "", "app \"%f\"")},
          {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "b.desktop"},
        {"its Exec line holds \\\", which GLib's reader fails",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "", R"(app "say \"hi\"" %f)")},
          {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "b.desktop"},
        // A terminal emulator is no part of being installed: the entry is
        // chosen, and runs where a terminal is.
        {"Terminal=true without a terminal emulator",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "Terminal=true\n")},
          {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "a.desktop"},
        {"none installed: the associations are next",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "", "missing-program %f")},
          {"data/applications/z.desktop", app("text/plain;")}}, "text/plain", "z.desktop"},
        {"nothing installed at all",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "", "missing-program %f")}}, "text/plain",
         no_association},
        {"nothing but a refused Exec line",
         {{"config/mimeapps.list", defaults},
          {"data/applications/a.desktop", app("text/plain;", "", "app \"unterminated")}}, "text/plain",
         bad_format},
    });
}

// The levels are read downwards, and the first usable id is the handler. With a removal of
// home.desktop at sys1, that entry has already been taken from data/ before the removal comes into
// play. With a and b removed at sys1, c in sys2 is the first one left.
TEST_F(Associations, TheAssociationsGoLevelByLevel)
{
    // From the top the levels are config/, sysconfig/, data/applications, sys1/applications and
    // sys2/applications. An entry whose types are empty or image/png does not list text/plain, so
    // an addition alone can bring it in; that is how a case tells an addition at work from the
    // entry's own MimeType=.
    check({
        // A lower level's addition does not beat a higher directory's own
        // entry.
        {"a higher directory's entry before a lower level's addition",
         {{"data/applications/home.desktop", app("text/plain;")},
          {"sys1/applications/mimeapps.list", "[Added Associations]\ntext/plain=low.desktop;\n"},
          {"sys1/applications/low.desktop", app("image/png;")}}, "text/plain", "home.desktop"},
        {"a higher level's addition before a directory's entry",
         {{"sysconfig/mimeapps.list", "[Added Associations]\ntext/plain=low.desktop;\n"},
          {"data/applications/home.desktop", app("text/plain;")},
          {"sys1/applications/low.desktop", app("image/png;")}}, "text/plain", "low.desktop"},
        {"the user's level before the system's",
         {{"config/mimeapps.list", "[Added Associations]\ntext/plain=b.desktop;\n"},
          {"sysconfig/mimeapps.list", "[Added Associations]\ntext/plain=a.desktop;\n"},
          {"data/applications/a.desktop", app("")}, {"data/applications/b.desktop", app("")}}, "text/plain",
         "b.desktop"},
        {"an addition in the order written",
         {{"config/mimeapps.list", "[Added Associations]\ntext/plain=b.desktop;a.desktop\n"},
          {"data/applications/a.desktop", app("")}, {"data/applications/b.desktop", app("")}}, "text/plain",
         "b.desktop"},
        // A removal blocks what lower levels add, not what is above it.
        {"a removal at a lower level leaves the higher entry",
         {{"data/applications/home.desktop", app("text/plain;")},
          {"sys1/applications/mimeapps.list", "[Removed Associations]\ntext/plain=home.desktop;\n"},
          {"sys1/applications/other.desktop", app("text/plain;")}}, "text/plain", "home.desktop"},
        {"a removal blocks its own directory and those below",
         {{"sys1/applications/mimeapps.list", "[Removed Associations]\ntext/plain=a.desktop;b.desktop;\n"},
          {"sys1/applications/a.desktop", app("text/plain;")},
          {"sys2/applications/b.desktop", app("text/plain;")},
          {"sys2/applications/c.desktop", app("text/plain;")}}, "text/plain", "c.desktop"},
        {"a removal in the user's configuration",
         {{"config/mimeapps.list", "[Removed Associations]\ntext/plain=a.desktop;\n"},
          {"data/applications/a.desktop", app("text/plain;")}}, "text/plain", no_association},
        // An id that a higher directory has is that directory's entry: a
        // lower level can neither add nor list it for the type.
        {"a lower directory's copy of an id does not count",
         {{"data/applications/a.desktop", app("image/png;")},
          {"sys1/applications/a.desktop", app("text/plain;")}}, "text/plain", no_association},
        {"nor does a lower level's addition of it",
         {{"data/applications/a.desktop", app("image/png;")},
          {"sys1/applications/mimeapps.list", "[Added Associations]\ntext/plain=a.desktop;\n"}},
         "text/plain", no_association},
    });
}

TEST_F(Associations, AMoreSpecificTypeComesBeforeALessSpecificDefault)
{
    // For each type of the chain the defaults and then the associations are tried before the next
    // broader type. Asked for text/x-csrc, the lookup meets c.desktop as an association of that
    // type before it gets to text/plain and its default. In the last case both entries belong to
    // one type, so the default counts first although it stands at the lowest level; by the ids
    // alone a.desktop would win.
    check({
        {"an application of text/x-csrc before the default of text/plain",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=plain.desktop\n"},
          {"data/applications/plain.desktop", app("text/plain;")},
          {"sys1/applications/c.desktop", app("text/x-csrc;")}}, "text/x-csrc", "c.desktop"},
        {"without one, the parent's default",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=plain.desktop\n"},
          {"data/applications/plain.desktop", app("text/plain;")},
          {"sys1/applications/png.desktop", app("image/png;")}}, "text/x-csrc", "plain.desktop"},
        {"parents in their order, then text/plain",
         {{"data/applications/plain.desktop", app("text/plain;")},
          {"data/applications/xml.desktop", app("application/xml;")}}, "image/svg+xml", "xml.desktop"},
        {"application/octet-stream last",
         {{"data/applications/any.desktop", app("application/octet-stream;")}}, "image/png", "any.desktop"},
        {"but not for a folder",
         {{"data/applications/any.desktop", app("application/octet-stream;")}}, "inode/directory",
         no_association},
        {"a default of a higher directory's entry, from a lower level",
         {{"sys2/applications/mimeapps.list", "[Default Applications]\ntext/plain=b.desktop\n"},
          {"data/applications/a.desktop", app("text/plain;")},
          {"data/applications/b.desktop", app("text/plain;")}}, "text/plain", "b.desktop"},
    });
}

TEST_F(Associations, ADefaultIsUsedWheneverItIsInstalled)
{
    // As the desktops have it: whatever its entry lists, the user's default
    // wins over an entry that lists the type, and over a lower level's
    // default. Hidden and not installed are what pass it over.
    auto with = [](const std::string &defaults, std::vector<file_spec> entries) {
        // entries is a copy, so each case adds to its own. The case's text comes last in the file
        // and may go on with another group, as the one with [Removed Associations] does.
        entries.push_back({"config/mimeapps.list", "[Default Applications]\n" + defaults});
        // The rivals: csrc.desktop and pdf.desktop are a lower level's defaults and also list
        // their types themselves. They win as soon as the user's default is passed over, so
        // mine.desktop shows that it was used and csrc.desktop that it was skipped.
        entries.push_back({"sysconfig/mimeapps.list", "[Default Applications]\ntext/x-csrc=csrc.desktop\n"
                                                      "application/pdf=pdf.desktop\n"});
        entries.push_back({"sys1/applications/csrc.desktop", app("text/x-csrc;")});
        entries.push_back({"sys1/applications/pdf.desktop", app("application/pdf;")});
        return entries;
    };
    // Under the alias, the user's line for application/x-pdf counts as a default of
    // application/pdf and outranks the line in sysconfig/ that has the canonical name. A removal
    // acts on associations and leaves a default alone, even when both stand in the same file.
    check({
        {"its entry lists the type",
         with("text/x-csrc=mine.desktop\n", {{"data/applications/mine.desktop", app("text/x-csrc;")}}),
         "text/x-csrc", "mine.desktop"},
        {"it lists only a parent type",
         with("text/x-csrc=mine.desktop\n", {{"data/applications/mine.desktop", app("text/plain;")}}),
         "text/x-csrc", "mine.desktop"},
        {"it lists nothing", with("text/x-csrc=mine.desktop\n", {{"data/applications/mine.desktop", app("")}}),
         "text/x-csrc", "mine.desktop"},
        {"under an alias of the type",
         with("application/x-pdf=mine.desktop\n", {{"data/applications/mine.desktop", app("text/plain;")}}),
         "application/pdf", "mine.desktop"},
        {"a removed association leaves it",
         with("text/x-csrc=mine.desktop\n[Removed Associations]\ntext/x-csrc=mine.desktop\n",
              {{"data/applications/mine.desktop", app("text/x-csrc;")}}),
         "text/x-csrc", "mine.desktop"},
        {"hidden: the next default",
         with("text/x-csrc=mine.desktop\n", {{"data/applications/mine.desktop", app("", "Hidden=true\n")}}),
         "text/x-csrc", "csrc.desktop"},
        {"not installed: the next default",
         with("text/x-csrc=mine.desktop\n", {{"data/applications/mine.desktop", app("", "TryExec=missing\n")}}),
         "text/x-csrc", "csrc.desktop"},
        {"no file of its id: the next default", with("text/x-csrc=mine.desktop\n", {}), "text/x-csrc",
         "csrc.desktop"},
    });
}

// An id comes from the path below applications/, with each slash turned into a dash:
// a/b-c/d.desktop is a-b-c-d.desktop. A list may not name a path, though. The last case has a file
// exactly where ../x.desktop, a and vendor/a.desktop would lead from data/applications, and none
// of them may be taken.
TEST_F(Associations, EntriesByTheNormalRules)
{
    // Two ways of failing are kept apart. A hidden a.desktop in data/ also rules out the copy in
    // sys1/, so b is next; a broken or uninstalled one lets sys1's copy run under the same id.
    // Even so the id belongs to data/: when no list names it, the MimeType= of sys1's copy does
    // not count.
    check({
        {"hidden: deleted, with the copies below it",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=a.desktop;b.desktop\n"},
          {"data/applications/a.desktop", app("text/plain;", "Hidden=true\n")},
          {"sys1/applications/a.desktop", app("text/plain;")},
          {"sys1/applications/b.desktop", app("text/plain;")}}, "text/plain", "b.desktop"},
        {"the same id twice: the first data directory's",
         {{"sys1/applications/a.desktop", app("text/plain;", "", "app first %f")},
          {"sys2/applications/a.desktop", app("text/plain;", "", "missing-program %f")}}, "text/plain",
         "a.desktop"},
        // As the desktops have it: a file of the id that cannot run gives
        // way to the next one of that id.
        {"a file that is refused gives way to the next of its id",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=a.desktop;b.desktop\n"
                                   "[Added Associations]\ntext/plain=a.desktop\n"},
          {"data/applications/a.desktop", "[Desktop Entry]\ngarbage\n"},
          {"sys1/applications/a.desktop", app("text/plain;")},
          {"sys1/applications/b.desktop", app("text/plain;")}}, "text/plain", "a.desktop"},
        {"as does one not installed",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=a.desktop;b.desktop\n"},
          {"data/applications/a.desktop", app("text/plain;", "TryExec=missing-program\n")},
          {"sys1/applications/a.desktop", app("text/plain;")},
          {"sys1/applications/b.desktop", app("text/plain;")}}, "text/plain", "a.desktop"},
        {"but it still keeps the lower directory's association out",
         {{"data/applications/a.desktop", "[Desktop Entry]\ngarbage\n"},
          {"sys1/applications/a.desktop", app("text/plain;")}}, "text/plain", no_association},
        {"a vendor directory: vendor/app.desktop is vendor-app.desktop",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=vendor-app.desktop\n"},
          {"data/applications/vendor/app.desktop", app("text/plain;")},
          {"data/applications/other.desktop", app("text/plain;")}}, "text/plain", "vendor-app.desktop"},
        {"two vendor levels",
         {{"data/applications/a/b-c/d.desktop", app("text/plain;")}}, "text/plain", "a-b-c-d.desktop"},
        {"no id with a slash or without .desktop",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=../x.desktop;a;vendor/a.desktop\n"},
          {"data/x.desktop", app("text/plain;")}, {"data/applications/a", app("text/plain;")},
          {"data/applications/vendor/a.desktop", app("image/png;")}}, "text/plain", no_association},
    });
}

TEST_F(Associations, CachesOrTheEntriesThemselves)
{
    // A cache takes the place of the entries' own keys in its directory. In the first case
    // b.desktop is chosen although its MimeType= is empty, and before a because the cache names it
    // first; in the second a lists text/plain and is still not found. sys1's cache has no say over
    // sys2, whose entries are read for themselves.
    check({
        {"a mimeinfo.cache names the entries of its directory",
         {{"data/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=b.desktop;a.desktop;\n"},
          {"data/applications/a.desktop", app("text/plain;")}, {"data/applications/b.desktop", app("")}},
         "text/plain", "b.desktop"},
        {"and nothing else",
         {{"data/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=a.desktop;\n"},
          {"data/applications/a.desktop", app("text/plain;")}}, "text/plain", no_association},
        {"without one, the MimeType= keys, in the order of the ids",
         {{"data/applications/b.desktop", app("text/plain;")}, {"data/applications/a.desktop", app("text/plain;")}},
         "text/plain", "a.desktop"},
        {"a cache that is refused is as none",
         {{"data/applications/mimeinfo.cache", "[MIME Cache]\nbroken line\n"},
          {"data/applications/a.desktop", app("text/plain;")}}, "text/plain", "a.desktop"},
        {"each directory by its own",
         {{"sys1/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=a.desktop;\n"},
          {"sys1/applications/a.desktop", app("text/plain;")}, {"sys2/applications/b.desktop", app("text/plain;")}},
         "text/plain", "b.desktop"},
        // Keys under an alias are the type's.
        {"an alias in the cache", {{"data/applications/mimeinfo.cache", "[MIME Cache]\napplication/x-pdf=a.desktop;\n"},
                                   {"data/applications/a.desktop", app("")}}, "application/pdf", "a.desktop"},
        {"an alias in the entry", {{"data/applications/a.desktop", app("application/x-pdf;")}}, "application/pdf",
         "a.desktop"},
        {"an alias in the defaults",
         {{"config/mimeapps.list", "[Default Applications]\napplication/x-pdf=b.desktop\n"},
          {"data/applications/a.desktop", app("application/pdf;")},
          {"data/applications/b.desktop", app("application/pdf;")}}, "application/pdf", "b.desktop"},
        {"an alias asked for", {{"data/applications/a.desktop", app("application/pdf;")}}, "application/x-pdf",
         "a.desktop"},
    });
}

TEST_F(Associations, DesktopSpecificListsGiveDefaultsAlone)
{
    // Split at the colon and put in lower case, this names vorn-mimeapps.list and then
    // gnome-mimeapps.list. It holds for all the cases below, as make changes files and not the
    // environment.
    env.set("XDG_CURRENT_DESKTOP", "Vorn:GNOME");
    const std::string both = "text/plain;";
    // The level counts before the desktop: config/mimeapps.list beats
    // sysconfig/vorn-mimeapps.list, though within one level the desktop's list is first. With no
    // list read, a.desktop would win by its id, so b.desktop as the answer shows that a list was
    // used, and a.desktop in the last case that kde's was not.
    check({
        {"the desktop's list before mimeapps.list",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=a.desktop\n"},
          {"config/vorn-mimeapps.list", "[Default Applications]\ntext/plain=b.desktop\n"},
          {"data/applications/a.desktop", app(both)}, {"data/applications/b.desktop", app(both)}}, "text/plain",
         "b.desktop"},
        {"the desktops in their order",
         {{"config/gnome-mimeapps.list", "[Default Applications]\ntext/plain=a.desktop\n"},
          {"config/vorn-mimeapps.list", "[Default Applications]\ntext/plain=b.desktop\n"},
          {"data/applications/a.desktop", app(both)}, {"data/applications/b.desktop", app(both)}}, "text/plain",
         "b.desktop"},
        {"a higher level's mimeapps.list before a lower level's desktop list",
         {{"config/mimeapps.list", "[Default Applications]\ntext/plain=a.desktop\n"},
          {"sysconfig/vorn-mimeapps.list", "[Default Applications]\ntext/plain=b.desktop\n"},
          {"data/applications/a.desktop", app(both)}, {"data/applications/b.desktop", app(both)}}, "text/plain",
         "a.desktop"},
        {"no associations added there",
         {{"config/vorn-mimeapps.list", "[Added Associations]\ntext/plain=a.desktop\n"},
          {"data/applications/a.desktop", app("")}}, "text/plain", no_association},
        {"nor removed",
         {{"config/vorn-mimeapps.list", "[Removed Associations]\ntext/plain=a.desktop\n"},
          {"data/applications/a.desktop", app(both)}}, "text/plain", "a.desktop"},
        {"a desktop not current is not read",
         {{"config/kde-mimeapps.list", "[Default Applications]\ntext/plain=b.desktop\n"},
          {"data/applications/a.desktop", app(both)}, {"data/applications/b.desktop", app(both)}}, "text/plain",
         "a.desktop"},
    });
}

TEST_F(Associations, TheAssociatedListInOrder)
{
    // The user's additions give added and home2. The cache then gives home1, as home2 is a
    // duplicate and gone is removed above it. sys1's additions give low and sys2, home1 having
    // been seen, and of the entries in sys2/ just last is new. added, home1 and home2 have no file
    // and are listed all the same: whether an entry exists is not asked here.
    make({
        {"config/mimeapps.list", "[Added Associations]\ntext/plain=added.desktop;home2.desktop\n"
                                 "[Removed Associations]\ntext/plain=gone.desktop\n"},
        {"data/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=home1.desktop;home2.desktop;gone.desktop\n"},
        {"sys1/applications/mimeapps.list", "[Added Associations]\ntext/plain=home1.desktop;low.desktop;sys2.desktop\n"},
        {"sys1/applications/low.desktop", app("")},
        {"sys2/applications/sys2.desktop", app("text/plain;")},
        {"sys2/applications/last.desktop", app("text/plain;")},
    });
    // Asked directly, because find_handler shows the one entry it chose and not the order of the
    // rest.
    associations sources(types);
    EXPECT_EQ(sources.associated("text/plain"),
              (list{"added.desktop", "home2.desktop", "home1.desktop", "low.desktop", "sys2.desktop", "last.desktop"}));
    // A type that no list, cache or entry names gives an empty list.
    EXPECT_EQ(sources.associated("image/png"), list{});
}

TEST_F(Associations, UrlsGoToTheirSchemesHandler)
{
    const std::string handler = "x-scheme-handler/vornweb;";
    // Hides the fixture's case_t inside this test: these cases ask by URL, while check asks by
    // type.
    struct case_t {
        const char *what;
        std::vector<file_spec> files;
        std::string url, expected;
    } cases[] = {
        {"the scheme's handler", {{"data/applications/web.desktop", app(handler, "", "app %u")}},
         "vornweb://host/x", "web.desktop"},
        {"the scheme in any case", {{"data/applications/web.desktop", app(handler, "", "app %u")}},
         "VornWeb://host/x", "web.desktop"},
        {"an entry that takes files only is passed over",
         {{"data/applications/file.desktop", app(handler, "", "app %f")},
          {"data/applications/none.desktop", app(handler, "", "app")},
          {"data/applications/web.desktop", app(handler, "", "app %U")}}, "vornweb://host/x", "web.desktop"},
        {"and none left", {{"data/applications/file.desktop", app(handler, "", "app %F")}}, "vornweb://host/x",
         no_association},
        {"no broader type for a scheme",
         {{"data/applications/any.desktop", app("application/octet-stream;", "", "app %u")}}, "vornweb://host/x",
         no_association},
    };
    // An entry takes such a URL when its Exec line has %u or %U. file.desktop and none.desktop
    // come before web.desktop by their ids, and would be chosen if %f or no code at all were
    // enough. The table's broader_types would add application/octet-stream to a scheme's type as
    // well, so the last case shows that the lookup does not widen it.
    for (const auto &c : cases) {
        make(c.files);
        // The type stays empty, as the scheme decides.
        EXPECT_EQ(handler_for({c.url, true, "", "", ""}), c.expected) << c.what;
    }
}

TEST_F(Associations, AClassNamesTheEntryOrTheType)
{
    // One tree serves all the cases. Apart from pdf.desktop the entries list no type, so they are
    // reached through the class alone.
    make({
        {"config/mimeapps.list", "[Default Applications]\napplication/pdf=pdf.desktop\n"},
        {"data/applications/pdf.desktop", app("application/pdf;")},
        {"data/applications/other.desktop", app("")},
        {"data/applications/hidden.desktop", app("", "Hidden=true\n")},
        {"data/applications/tryexec.desktop", app("", "TryExec=missing-program\n")},
        {"data/applications/missing.desktop", app("", "", "missing-program %f")},
        {"data/applications/badcode.desktop", app("", "", "app %x %f")},
        {"data/applications/noexec.desktop", "[Desktop Entry]\nType=Application\nName=N\nDBusActivatable=true\n"},
        {"data/applications/local.desktop", app("", "", "app %f")},
    });
    // A class with a slash is a type and goes by the defaults, so application/x-pdf leads to
    // pdf.desktop; any other names an entry, with or without its .desktop. The errors tell the
    // reasons apart: a hidden entry or a failed TryExec= counts as not installed, while a missing
    // Exec program and a refused code such as %x have a status of their own.
    struct case_t {
        std::string class_name, target, expected;
    } cases[] = {
        {"other.desktop", root + "/doc", "other.desktop"},
        {"other", root + "/doc", "other.desktop"},
        {"application/pdf", root + "/doc", "pdf.desktop"},
        {"application/x-pdf", root + "/doc", "pdf.desktop"},
        {"nothing-such", root + "/doc", no_association},
        {"hidden", root + "/doc", no_association},
        {"tryexec", root + "/doc", no_association},
        {"missing", root + "/doc", file_not_found},
        {"badcode", root + "/doc", bad_format},
        {"noexec", root + "/doc", no_association},
        {"local", "vornweb://host/x", no_association},
        {"image/png", root + "/doc", no_association},
    };
    for (const auto &c : cases) {
        // A target with a scheme is passed as a URL without a type. The others get text/plain,
        // which no entry here lists, so a handler cannot come from the target's type in place of
        // the class.
        bool url = c.target.find("://") != std::string::npos;
        EXPECT_EQ(handler_for({c.target, url, url ? "" : "text/plain", c.class_name, ""}), c.expected)
            << c.class_name;
    }
}

TEST_F(Associations, TheCommandOfTheHandler)
{
    // In the line of plain.desktop, %c becomes the Name, App; %i becomes two words, --icon and the
    // value of Icon=; %f becomes the path of the file.
    make({
        {"data/applications/plain.desktop", app("text/plain;", "Path=" + root + "/data\nIcon=ic\n",
                                                "app --name %c %i %f")},
        {"data/applications/bare.desktop", app("", "", "app --new-window")},
        {"data/applications/nofuse.desktop", app("", "X-GIO-NoFuse=true\n", "app %U")},
        {"data/applications/term.desktop", app("", "Terminal=true\n", "app -t %f")},
    });
    // The space tests both forms of the name: as a path it must stay within one argument, and in a
    // URL it becomes %20.
    const std::string doc = root + "/a doc.txt", app_path = root + "/bin/app";
    struct case_t {
        open_request request;
        list argv;
        std::string cwd;
    } cases[] = {
        {{doc, false, "text/plain", "", ""}, {app_path, "--name", "App", "--icon", "ic", doc}, root + "/data"},
        {{doc, false, "text/plain", "", "/tmp"}, {app_path, "--name", "App", "--icon", "ic", doc}, "/tmp"},
        {{"file://" + doc, true, "text/plain", "", ""}, {app_path, "--name", "App", "--icon", "ic", doc},
         root + "/data"},
        // A line without a file code takes the file at its end.
        {{doc, false, "text/plain", "bare", ""}, {app_path, "--new-window", doc}, ""},
        {{doc, false, "text/plain", "nofuse", ""}, {app_path, "file://" + root + "/a%20doc.txt"}, ""},
    };
    for (const auto &c : cases) {
        open_command command;
        // ASSERT and not EXPECT: the fields compared below mean something on success alone, so a
        // failure ends the test here.
        ASSERT_EQ(find_handler(c.request, types, &command), status::ok) << c.request.target;
        // The entry says just app. The lookup along PATH makes it absolute, both as the image and
        // as the first word of argv.
        EXPECT_EQ(command.image, app_path);
        EXPECT_EQ(command.argv, c.argv) << c.request.target;
        EXPECT_EQ(command.cwd, c.cwd) << c.request.target;
    }

    // Terminal=true: in the terminal emulator found first, where a display
    // can show its window; else the program alone, for a terminal that is
    // there already.
    open_request term = {doc, false, "text/plain", "term", ""};
    // The cases share one tree, so their order matters: the first has no emulator, the xterm
    // written in the second stays, and x-terminal-emulator in the last must be chosen with xterm
    // still there. A null pointer leaves a variable unset; an empty string sets it to nothing,
    // which counts as no display too.
    struct {
        const char *what, *display, *wayland, *emulator;
        list argv;
    } terminal_cases[] = {
        {"a display, no emulator", ":7", nullptr, nullptr, {app_path, "-t", doc}},
        {"no display, an emulator", nullptr, nullptr, "bin/xterm", {app_path, "-t", doc}},
        {"an empty display", "", "", "bin/xterm", {app_path, "-t", doc}},
        {"a display, an emulator", ":7", nullptr, "bin/xterm", {root + "/bin/xterm", "-e", app_path, "-t", doc}},
        {"the system's emulator first", nullptr, "wayland-0", "bin/x-terminal-emulator",
         {root + "/bin/x-terminal-emulator", "-e", app_path, "-t", doc}},
    };
    for (const auto &c : terminal_cases) {
        // Both variables are set or cleared each time, so that no case inherits a display from the
        // one before.
        c.display ? env.set("DISPLAY", c.display) : env.unset("DISPLAY");
        c.wayland ? env.set("WAYLAND_DISPLAY", c.wayland) : env.unset("WAYLAND_DISPLAY");
        if (c.emulator) write({c.emulator, "#!/bin/sh\n", 0755});
        open_command command;
        ASSERT_EQ(find_handler(term, types, &command), status::ok) << c.what;
        EXPECT_EQ(command.argv, c.argv) << c.what;
        // With an emulator, the image is the emulator and the entry's program follows its option,
        // as in xterm -e app -t and the file. needs_terminal is true in the other cases, where the
        // program stands first and still lacks a terminal.
        EXPECT_EQ(command.image, c.argv.front()) << c.what;
        EXPECT_EQ(command.needs_terminal, c.argv.front() == app_path) << c.what;
    }
}

TEST_F(Associations, TerminalEmulatorsInTheirOrder)
{
    // The system's choice, then GIO's list in GIO's order, then the
    // others: each found while all those before it are gone.
    const std::pair<const char *, list> terminals[] = {
        {"x-terminal-emulator", {"-e"}}, {"xdg-terminal-exec", {}}, {"kgx", {"-e"}},
        {"gnome-terminal", {"--"}},      {"mate-terminal", {"-x"}}, {"xfce4-terminal", {"-x"}},
        {"tilix", {"-e"}},               {"konsole", {"-e"}},       {"nxterm", {"-e"}},
        {"color-xterm", {"-e"}},         {"rxvt", {"-e"}},          {"dtterm", {"-e"}},
        {"xterm", {"-e"}},               {"alacritty", {"-e"}},     {"kitty", {}},
        {"foot", {}},
    };
    make({{"data/applications/term.desktop", app("", "Terminal=true\n", "app -t %f")}});
    // All of them are there at the start. Each turn below expects the first one left and then
    // removes it, so the table is walked in step with the search, and two names swapped in either
    // would fail. PATH is bin/ alone, so an emulator installed on the machine cannot step in.
    for (const auto &[name, option] : terminals) write({std::string("bin/") + name, "#!/bin/sh\n", 0755});
    // Without a display the program would stand alone in argv, with no emulator before it.
    env.set("DISPLAY", ":7");
    const std::string doc = root + "/doc";
    for (const auto &[name, option] : terminals) {
        open_command command;
        ASSERT_EQ(find_handler({doc, false, "text/plain", "term", ""}, types, &command), status::ok) << name;
        // The expected line is the emulator, its option if it has one, then the program with its
        // own arguments: kgx -e app -t and the file, but kitty app -t and the file.
        list argv = {root + "/bin/" + name};
        argv.insert(argv.end(), option.begin(), option.end());
        argv.insert(argv.end(), {root + "/bin/app", "-t", doc});
        EXPECT_EQ(command.argv, argv) << name;
        // Comes after the checks: once this one is gone, the next name in the table must be the
        // first found.
        std::filesystem::remove(root + "/bin/" + name);
    }
}

TEST_F(Associations, ProgramsBesideTheWorkingDirectory)
{
    // Along PATH first, then in the entry's Path=: its TryExec, its Exec
    // program, and the terminal emulator.
    const std::string opt = root + "/opt", doc = root + "/doc";
    // extra follows Path= and must end in a newline of its own. These entries list no type, as the
    // class x names them.
    auto beside = [&](const std::string &exec, const std::string &extra = "") {
        return app("", "Path=" + opt + "\n" + extra, exec);
    };
    // argv says two things: empty, the lookup must fail; otherwise its first word tells whether
    // the program came from opt/ or from bin/.
    struct case_t {
        const char *what;
        std::vector<file_spec> files;
        list argv;  ///< empty: no handler
    } cases[] = {
        {"the Exec program", {{"opt/tool", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", beside("tool %f")}},
         {opt + "/tool", doc}},
        {"PATH before Path=",
         {{"opt/app", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", beside("app %f")}},
         {root + "/bin/app", doc}},
        {"the TryExec program",
         {{"opt/probe", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", beside("app %f", "TryExec=probe\n")}},
         {root + "/bin/app", doc}},
        {"a relative name runs where the entry does",
         {{"opt/sub/tool", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", beside("sub/tool %f")}},
         {opt + "/sub/tool", doc}},
        {"the terminal emulator",
         {{"opt/xterm", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", beside("app %f", "Terminal=true\n")}},
         {opt + "/xterm", "-e", root + "/bin/app", doc}},
        {"neither", {{"data/applications/x.desktop", beside("tool %f")}}, {}},
        {"nor a program that is no file",
         {{"opt/tool/x", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", beside("tool %f")}}, {}},
        {"nor one beside a Path= that is not the entry's",
         {{"opt/tool", "#!/bin/sh\n", 0755}, {"data/applications/x.desktop", app("", "", "tool %f")}}, {}},
    };
    // Needed by the case with Terminal=true, whose emulator is used where there is a display; the
    // other entries run without one.
    env.set("DISPLAY", ":7");
    // opt/tool/x is written to make opt/tool a directory, which must not pass for the program
    // tool. sub/tool has a slash, so it is taken from the entry's Path= and not searched for along
    // PATH.
    for (const auto &c : cases) {
        make(c.files);
        // For the case with no file below opt/: its Path= then names a directory that exists, and
        // the missing program is what makes it fail.
        std::filesystem::create_directories(opt);
        open_command command;
        status error = find_handler({doc, false, "text/plain", "x", ""}, types, &command);
        EXPECT_EQ(error == status::ok, !c.argv.empty()) << c.what;
        // Compared after a failure as well, where argv must have been left empty.
        EXPECT_EQ(command.argv, c.argv) << c.what;
    }
}

TEST_F(Associations, LinksBackUpTheTreeAreScannedOnce)
{
    make({{"data/applications/viewer.desktop", app("image/png;")}});
    // Followed blindly, these two make 2^40 paths before the kernel stops.
    std::filesystem::create_directory_symlink(".", root + "/data/applications/again");
    // up leads to data/, where applications/ is met again with both links in it.
    std::filesystem::create_directory_symlink("..", root + "/data/applications/up");
    // Reached through the link again, the same file would be again-viewer.desktop by the rule for
    // vendor directories, and would sort before the plain id. The id expected here shows that the
    // directory was read under its own name.
    EXPECT_EQ(handler_for_type("image/png"), "viewer.desktop");
}

// find_program gives an absolute path, or an empty string when there is nothing it can run. A name
// with a slash is taken as a path, without a search along PATH.
TEST(FindProgram, AlongPathOrAsNamed)
{
    temp_dir tree;
    const std::string &dir = tree.path();
    std::filesystem::create_directories(dir + "/b/tool");  // a directory is no program
    for (const char *name : {"a/prog", "b/prog"}) tree.write(name, "#!/bin/sh\n", 0755);
    tree.write("a/plain", "#!/bin/sh\n", 0644);
    scoped_env env;
    // b stands before a, so that the answer for prog shows PATH's order and not the alphabet's.
    // plain fails for want of the execute bit.
    env.set("PATH", dir + "/b:" + dir + "/a");
    EXPECT_EQ(find_program("prog"), dir + "/b/prog");
    EXPECT_EQ(find_program("plain"), "");
    EXPECT_EQ(find_program("tool"), "");
    EXPECT_EQ(find_program(dir + "/a/prog"), dir + "/a/prog");
    EXPECT_EQ(find_program(""), "");
    // An empty entry is the current directory, and the path absolute.
    env.set("PATH", "/nonexistent::");
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end; later tests would otherwise start in a directory that has been removed. A failed EXPECT
    // does not leave the function, so the last line is still reached.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/a");
    // The directory in PATH that does not exist is passed over, and the empty entry after it gives
    // the answer.
    EXPECT_EQ(find_program("prog"), dir + "/a/prog");
    // The name is joined to the working directory as written, so the ./ stays in the middle of the
    // path.
    EXPECT_EQ(find_program("./prog"), dir + "/a/./prog");
    std::filesystem::current_path(cwd);
}
