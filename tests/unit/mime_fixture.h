// Private MIME databases for tests: data directories in a temporary folder,
// each with a mime/packages/test.xml that the test writes and that
// shared-mime-info's own update-mime-database compiles, so that the caches
// are the ones a system has. Files to decide go in the same folder.
#pragma once

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace mime_fixture {

/// Runs update-mime-database on data_dir/mime; false when it fails.
inline bool update_mime_database(const std::string &data_dir)
{
    std::string mime = data_dir + "/mime";
    const char *argv[] = {"update-mime-database", mime.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // It tells on standard error that the folder is not in the search path.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (err != 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A data directory with the given <mime-type> elements compiled into its
/// mime/mime.cache. Returns the directory.
inline std::string make_data_dir(const temp_dir &root, const std::string &name, std::string_view types)
{
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
                      std::string(types) + "\n</mime-info>\n";
    root.write(name + "/mime/packages/test.xml", xml);
    std::string dir = root.path() + "/" + name;
    EXPECT_TRUE(update_mime_database(dir)) << "update-mime-database failed on " << dir
                                           << " (shared-mime-info: tools/deps installs it)";
    return dir;
}

// Rules for the tests to decide by, one kind of rule each: the unit tests
// say what each decision must be, the differential test that GIO agrees.

/// Literal names, suffixes, other patterns, weights and case.
inline const char *const glob_rules = R"(
<mime-type type="t/literal"><glob pattern="makefile"/></mime-type>
<mime-type type="t/cs-literal"><glob pattern="Core" case-sensitive="true"/></mime-type>
<mime-type type="t/txt"><glob pattern="*.txt"/></mime-type>
<mime-type type="t/tgz"><glob pattern="*.tar.gz"/></mime-type>
<mime-type type="t/gz"><glob pattern="*.gz"/></mime-type>
<mime-type type="t/c"><glob pattern="*.c" case-sensitive="true"/></mime-type>
<mime-type type="t/cpp"><glob pattern="*.C" case-sensitive="true"/></mime-type>
<mime-type type="t/readme"><glob pattern="readme*" weight="10"/></mime-type>
<mime-type type="t/w50"><glob pattern="*.w" weight="50"/></mime-type>
<mime-type type="t/w80"><glob pattern="*.w" weight="80"/></mime-type>
<mime-type type="t/num"><glob pattern="*.[1-9]"/></mime-type>
<mime-type type="t/so"><glob pattern="*.so.[0-9]*" weight="60"/></mime-type>
<mime-type type="t/uml"><glob pattern="*.ärger"/></mime-type>
<mime-type type="t/lit-q"><glob pattern="lit.q"/></mime-type>
<mime-type type="t/q"><glob pattern="*.q" weight="90"/></mime-type>
)";

/// Every value type and byte order, masks, ranges, nesting, priorities.
inline const char *const magic_rules = R"(
<mime-type type="m/string"><magic><match type="string" offset="0" value="STR"/></magic></mime-type>
<mime-type type="m/range"><magic><match type="string" offset="4:8" value="RNG"/></magic></mime-type>
<mime-type type="m/byte"><magic><match type="byte" offset="0" value="0xa0" mask="0xf0"/></magic></mime-type>
<mime-type type="m/big16"><magic><match type="big16" offset="0" value="0x4231"/></magic></mime-type>
<mime-type type="m/big32"><magic><match type="big32" offset="0" value="0x42333241"/></magic></mime-type>
<mime-type type="m/little16"><magic><match type="little16" offset="0" value="0x314c"/></magic></mime-type>
<mime-type type="m/little32"><magic><match type="little32" offset="0" value="0x3233334c"/></magic></mime-type>
<mime-type type="m/host16"><magic><match type="host16" offset="1" value="0x4831"/></magic></mime-type>
<mime-type type="m/host32"><magic><match type="host32" offset="1" value="0x48333241"/></magic></mime-type>
<mime-type type="m/host16mask"><magic><match type="host16" offset="2" value="0x5a00" mask="0xff00"/></magic></mime-type>
<mime-type type="m/strmask"><magic><match type="string" offset="0" value="Mk" mask="0xffdf"/></magic></mime-type>
<mime-type type="m/nested"><magic>
  <match type="string" offset="0" value="NEST">
    <match type="string" offset="5" value="a"/>
    <match type="string" offset="6" value="b"><match type="string" offset="7" value="c"/></match>
  </match>
</magic></mime-type>
<mime-type type="m/weak"><magic priority="40"><match type="string" offset="0" value="PRI"/></magic></mime-type>
<mime-type type="m/strong"><magic priority="60"><match type="string" offset="0" value="PRI"/></magic></mime-type>
)";

/// Globs that tie, for the contents to choose among.
inline const char *const content_rules = R"(
<mime-type type="g/b"><glob pattern="*.amb"/></mime-type>
<mime-type type="g/a"><glob pattern="*.amb"/><sub-class-of type="m/base"/></mime-type>
<mime-type type="g/c"><glob pattern="*.amt"/></mime-type>
<mime-type type="text/x-t"><glob pattern="*.amt"/></mime-type>
<mime-type type="g/single"><glob pattern="*.single"/></mime-type>
<mime-type type="m/base"><magic><match type="string" offset="0" value="BASE"/></magic></mime-type>
<mime-type type="m/decisive"><magic priority="80"><match type="string" offset="0" value="DECISIVE"/></magic></mime-type>
<mime-type type="m/weaker"><magic priority="79"><match type="string" offset="0" value="WEAKER"/></magic></mime-type>
<mime-type type="application/x-desktop"><sub-class-of type="text/plain"/><glob pattern="*.desktop"/>
  <magic><match type="string" offset="0" value="[Desktop Entry]"/></magic></mime-type>
)";

/// A rule of each reach for files of every kind: a glob and magic at the
/// start, and magic further in (the head read reaches as far).
inline const char *const kind_rules = R"(
<mime-type type="image/x-p"><glob pattern="*.p"/><magic><match type="string" offset="0" value="PIC"/></magic></mime-type>
<mime-type type="t/far"><magic><match type="string" offset="20" value="FAR"/></magic></mime-type>
)";

/// Two directories to merge, the user's first: rules of the same types in
/// both, and the user's deleteall of a system type's globs and magic.
inline const char *const user_rules = R"(
<mime-type type="text/plain"><glob-deleteall/><glob pattern="*.mytext"/></mime-type>
<mime-type type="u/mine"><glob pattern="*.both"/></mime-type>
<mime-type type="u/tie"><magic><match type="string" offset="0" value="TIE"/></magic></mime-type>
<mime-type type="u/weaker"><magic><match type="string" offset="0" value="STRONGER"/></magic></mime-type>
<mime-type type="image/x-p"><magic-deleteall/></mime-type>
<mime-type type="x/new"><alias type="x/old"/></mime-type>
<mime-type type="x/k"><sub-class-of type="x/user-parent"/></mime-type>
)";
inline const char *const system_rules = R"(
<mime-type type="text/plain"><glob pattern="*.txt"/></mime-type>
<mime-type type="s/other"><glob pattern="*.both"/></mime-type>
<mime-type type="s/tie"><magic><match type="string" offset="0" value="TIE"/></magic></mime-type>
<mime-type type="s/stronger"><magic priority="60"><match type="string" offset="0" value="STRONGER"/></magic></mime-type>
<mime-type type="image/x-p"><glob pattern="*.p"/><magic><match type="string" offset="0" value="PIC"/></magic></mime-type>
<mime-type type="x/sys"><alias type="x/old"/></mime-type>
<mime-type type="x/k"><sub-class-of type="x/system-parent"/></mime-type>
)";

/// Files of every kind in root/kinds, for the kind_rules: regular ones
/// decided by name, by contents, by the text test within or beyond the
/// head that is read, an empty one, symbolic links (followed, dangling, a
/// loop), a FIFO, a folder and a socket (bound while this lives).
class file_kinds {
public:
    explicit file_kinds(const temp_dir &root) : dir(root.path() + "/kinds")
    {
        root.write("kinds/picture.p", "PIC, or not\n");
        root.write("kinds/unnamed", "PIC");
        root.write("kinds/words", "words\n");
        root.write("kinds/empty.p", "");
        root.write("kinds/far", std::string(20, ' ') + "FAR");
        // The head read reaches as far as the furthest rule (23 bytes).
        root.write("kinds/late-control", std::string(30, 'a') + "\x01");
        root.write("kinds/early-control", std::string(10, 'a') + "\x01");
        EXPECT_EQ(symlink("unnamed", (dir + "/link.txt").c_str()), 0);
        EXPECT_EQ(symlink("words", (dir + "/link.p").c_str()), 0);
        EXPECT_EQ(symlink("nowhere", (dir + "/dangling.p").c_str()), 0);
        EXPECT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
        EXPECT_EQ(mkfifo((dir + "/fifo.p").c_str(), 0600), 0);
        EXPECT_EQ(mkdir((dir + "/folder.p").c_str(), 0755), 0);
        socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = dir + "/socket.p";
        EXPECT_LT(path.size(), sizeof(address.sun_path));
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    }
    ~file_kinds() { close(socket_); }
    file_kinds(const file_kinds &) = delete;
    file_kinds &operator=(const file_kinds &) = delete;

    const std::string dir;

private:
    int socket_;
};

/// What body writes in a child process of its own, and how the child
/// ended (*status, as waitpid gives it).
inline std::string output_of_child(const std::function<void(FILE *)> &body, int *status)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE *out = fdopen(fds[1], "w");
        body(out);
        fclose(out);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    close(fds[0]);
    waitpid(pid, status, 0);
    return text;
}

/// The bytes of a file.
inline std::string read_file(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
        fclose(f);
    }
    return out;
}

}  // namespace mime_fixture
