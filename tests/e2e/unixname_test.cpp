// /unix and /progIDOpen: an absolute Unix name is opened in its own folder,
// under its own name, whatever bytes that name holds.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace e2e;

namespace {

// Compared with the whole output, so a single extra character, even a final line break, fails the
// test.
const std::string unix_name_message = "Could not translate the specified Unix filename to a DOS filename.";

/// A private association: text/plain and folders open in the probe.
struct viewer_fixture {
    // Must stay the first member: the initialisers of probe and report build their paths from it,
    // and members are initialised in declaration order.
    temp_dir dir;
    std::string probe = dir / "viewer";
    std::string report = dir / "report";
    std::vector<std::string> env = minimal_env();

    viewer_fixture()
    {
        install_probe(probe);
        use_private_associations(env, dir.path());
        // The path goes into Exec unquoted, so it must hold no space or other character that Exec
        // reserves. %f becomes the file's path as the last argument, which is why the tests look
        // at argv.back().
        write_file(dir / "data/applications/probe-viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Probe viewer\nExec=" + probe +
                       " %f\nMimeType=text/plain;inode/directory;\n");
        // The default refers to the entry by its file name, so the two must change together; the
        // /progIDOpen test passes the same name.
        write_file(dir / "config/mimeapps.list",
                   "[Default Applications]\ntext/plain=probe-viewer.desktop\n"
                   "inode/directory=probe-viewer.desktop\n");
        set_env(env, "PROBE_REPORT", report);
    }
};

// Sets no working directory, so the tests pass absolute names and a reported cwd can be put down
// to start's own choice.
run_result run_with(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    run_options options;
    options.env = env;
    return run_start(args, options);
}

}  // namespace

TEST(UnixName, ProgramRunsInItsOwnFolderUnderItsOwnName)
{
    // Each of these names needs the reserved-character or byte escapes of
    // the DOS form, and must come back byte for byte.
    const std::string names[] = {
        "plain", "with space", "back\\slash", "co:lon", "star*", "what?", "trailing.",
        "trailing ", "bytes-\xff\xfe", "\xe2\x82\xac-euro",
    };
    // "bytes-\xff\xfe" is not valid UTF-8, while "\xe2\x82\xac" is one three-byte character, so
    // both kinds have to survive the round trip.
    for (const auto &name : names) {
        // A new directory for each name, so a report left by an earlier name cannot pass for this
        // one's.
        temp_dir dir;
        std::string folder = dir / ("dir " + name);
        std::filesystem::create_directories(folder);
        std::string program = folder + "/" + name;
        install_probe(program);
        auto env = minimal_env();
        set_env(env, "PROBE_REPORT", dir / "report");

        // /wait holds start until the probe has ended; without it the report might be read before
        // it is written.
        auto result = run_with({"/wait", "/unix", program, "arg one"}, env);
        ASSERT_TRUE(result.exited) << name;
        EXPECT_EQ(result.exit_code, 0) << name << ": " << result.out;
        auto report = read_probe_report(dir / "report");
        ASSERT_TRUE(report) << name;
        EXPECT_EQ(report->argv[0], program);
        EXPECT_EQ(report->cwd, folder);
        // The whole list is compared, so "arg one" must arrive as one argument with nothing added
        // after it.
        EXPECT_EQ(report->argv, (std::vector<std::string>{program, "arg one"}));
    }
}

TEST(UnixName, DirectoryOptionIsKept)
{
    temp_dir dir;
    std::filesystem::create_directories(dir / "elsewhere");
    install_probe(dir / "prog");
    auto env = minimal_env();
    set_env(env, "PROBE_REPORT", dir / "report");

    // /d takes a DOS path while /unix takes a Unix one, and the report is compared in Unix form.
    auto result = run_with({"/d", dos_path(dir / "elsewhere"), "/wait", "/unix", dir / "prog"}, env);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    auto report = read_probe_report(dir / "report");
    ASSERT_TRUE(report);
    // Without /d the cwd would be the program's own folder, here dir.
    EXPECT_EQ(report->cwd, dir / "elsewhere");
}

TEST(UnixName, SymbolicLinkOpensItsTarget)
{
    temp_dir dir;
    // A short link to a long target: the DOS name needs more room than the
    // Unix name it came from.
    std::string long_folder = dir / std::string(120, 'l');
    std::filesystem::create_directories(long_folder);
    install_probe(long_folder + "/prog");
    // After the path of dir, the link adds 2 characters ("/p") and the target 126 ("/" + 120 +
    // "/prog").
    std::filesystem::create_symlink(long_folder + "/prog", dir / "p");
    auto env = minimal_env();
    set_env(env, "PROBE_REPORT", dir / "report");

    auto result = run_with({"/wait", "/unix", dir / "p"}, env);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    auto report = read_probe_report(dir / "report");
    ASSERT_TRUE(report);
    // Name and folder are both the target's: running the link as it stands would report dir / "p"
    // and dir.
    EXPECT_EQ(report->argv[0], long_folder + "/prog");
    EXPECT_EQ(report->cwd, long_folder);
}

TEST(UnixName, MissingFileEndsInItsMessage)
{
    temp_dir dir;
    auto env = minimal_env();
    set_env(env, "PROBE_REPORT", dir / "report");
    for (const char *option : {"/unix", "/progIDOpen"}) {
        std::vector<std::string> args = {option};
        // /progIDOpen takes a class before the file, /unix the file at once. No association is set
        // up here, yet the message expected is the one about the name.
        if (std::string(option) == "/progIDOpen") args.push_back("text/plain");
        args.push_back(dir / "missing");
        auto result = run_with(args, env);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, unix_name_message);  // no line end
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "report"));
}

TEST(UnixName, DocumentOpensInItsFolder)
{
    viewer_fixture fixture;
    std::string doc = fixture.dir / "notes.txt";
    write_file(doc, "some text\n");

    auto result = run_with({"/wait", "/unix", doc}, fixture.env);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(fixture.report);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv.back(), doc);
    EXPECT_EQ(report->cwd, fixture.dir.path());
}

TEST(UnixName, ProgIdOpenTranslatesTheSameWay)
{
    viewer_fixture fixture;
    std::string doc = fixture.dir / "data.bin";
    // The length is given because a string built from the literal alone would stop at the leading
    // zero byte and be empty. Such content is not text, so the viewer is reached through the class
    // named on the command line.
    write_file(doc, std::string("\x00\x01\x02", 3));

    auto result = run_with({"/wait", "/progIDOpen", "probe-viewer.desktop", doc}, fixture.env);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(fixture.report);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv.back(), doc);
    EXPECT_EQ(report->cwd, fixture.dir.path());
}

TEST(UnixName, RootOpensAsAFolderInTheRoot)
{
    viewer_fixture fixture;
    auto result = run_with({"/wait", "/unix", "/"}, fixture.env);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(fixture.report);
    ASSERT_TRUE(report);
    // The root has no parent folder and no name of its own, so it is both the file opened and the
    // cwd; the viewer gets it through the inode/directory association.
    EXPECT_EQ(report->argv.back(), "/");
    EXPECT_EQ(report->cwd, "/");
}
