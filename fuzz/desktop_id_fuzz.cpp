// The file of a desktop-file id, over a small tree the input describes:
// the lookup ends, what it finds is a file whose path below the directory,
// each "/" read as "-", is the id, and it is the file that the plain
// recursion over every reading of the dashes finds first, wherever that
// recursion ends within its budget.
//
// The input, a line each: the id, then the tree's entries below the
// applications directory: "d PATH" a directory, "f PATH" a file,
// "l PATH TARGET" a link. A link's target is relative and stays in the
// tree ("..", as many as the link is deep, then names), and nothing is
// made through a link, so that the lookup sees this tree alone.

#include "freedesktop/desktop_entry.h"
#include "fuzz_input.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vorn::freedesktop::find_desktop_file;

namespace {

constexpr size_t max_entries = 48;

/// The tree's top, made once per process and removed at its end.
const char *top_dir()
{
    static char dir[] = "/tmp/desktop-id-fuzz-XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(dir)) abort();
        atexit([] {
            std::error_code error;
            std::filesystem::remove_all(dir, error);
        });
        return true;
    }();
    (void)made;
    return dir;
}

/// The applications directory, emptied for each input.
const std::string &apps_dir()
{
    static const std::string dir = std::string(top_dir()) + "/apps";
    return dir;
}

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '/') parts.emplace_back();
        else parts.back().push_back(c);
    }
    return parts;
}

bool is_name(const std::string &part) { return !part.empty() && part != "." && part != ".." && part.size() < 64; }

bool valid_path(const std::vector<std::string> &parts)
{
    if (parts.size() > 6) return false;
    for (const auto &part : parts)
        if (!is_name(part)) return false;
    return true;
}

/// "../" as many times as at most depth, then names.
bool valid_target(const std::string &target, size_t depth)
{
    if (target == ".") return true;
    size_t ups = 0;
    bool names = false;
    for (const auto &part : components(target)) {
        if (part == ".." && !names) ups++;
        else if (is_name(part)) names = true;
        else return false;
    }
    return ups <= depth;
}

/// Whether a directory on the way to the entry is a link: what is made
/// would land elsewhere.
bool through_link(const std::vector<std::string> &parts)
{
    std::string path = apps_dir();
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        path += "/" + parts[i];
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

void make_entry(const std::string &line)
{
    std::vector<std::string> fields = fuzz::split_bytes(reinterpret_cast<const uint8_t *>(line.data()), line.size(), ' ');
    if (fields.size() < 2 || fields[0].size() != 1) return;
    auto parts = components(fields[1]);
    if (!valid_path(parts) || through_link(parts)) return;
    std::string path = apps_dir() + "/" + fields[1];
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    switch (fields[0][0]) {
    case 'd':
        std::filesystem::create_directory(path, error);
        break;
    case 'f':
        std::ofstream(path) << "[Desktop Entry]\n";
        break;
    case 'l':
        // The link's directory is parts.size() - 1 below apps, one more
        // below the tree's top.
        if (fields.size() == 3 && valid_target(fields[2], parts.size()))
            std::filesystem::create_symlink(fields[2], path, error);
        break;
    }
}

/// The plain recursion: the plain file, then each dash from left to right
/// as a vendor directory's "/", depth first, no empty component, "." or
/// "..". Gives up (*budget spent) after so many stat calls, and says so
/// when the kernel's limit of links (ELOOP) decided one.
struct reference {
    long budget = 5000;
    bool looped = false;

    bool stat_ok(const std::string &path, struct stat *st)
    {
        budget--;
        if (stat(path.c_str(), st) == 0) return true;
        looped |= errno == ELOOP;
        return false;
    }

    std::string find(const std::string &dir, std::string_view id)
    {
        if (budget <= 0) return {};
        std::string path = dir + "/" + std::string(id);
        struct stat st;
        if (stat_ok(path, &st) && !S_ISDIR(st.st_mode)) return path;
        for (size_t dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
            std::string name(id.substr(0, dash));
            if (name.empty() || name == "." || name == "..") continue;
            std::string sub = dir + "/" + name;
            if (!stat_ok(sub, &st) || !S_ISDIR(st.st_mode)) continue;
            std::string found = find(sub, id.substr(dash + 1));
            if (!found.empty()) return found;
        }
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto lines = fuzz::split_bytes(data, size, '\n');
    const std::string &id = lines[0];
    if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) return 0;
    const std::string &apps = apps_dir();
    std::error_code error;
    std::filesystem::remove_all(apps, error);
    std::filesystem::create_directory(apps);
    for (size_t i = 1; i < lines.size() && i <= max_entries; i++) make_entry(lines[i]);

    std::string found = find_desktop_file(apps, id);
    if (!found.empty()) {
        FUZZ_CHECK(found.starts_with(apps + "/"));
        std::string below = found.substr(apps.size() + 1);
        for (char &c : below)
            if (c == '/') c = '-';
        FUZZ_CHECK(below == id);
        struct stat st;
        FUZZ_CHECK(stat(found.c_str(), &st) == 0 && !S_ISDIR(st.st_mode));
    }
    reference plain;
    std::string expected = plain.find(apps, id);
    if (plain.budget > 0 && !plain.looped) FUZZ_CHECK(found == expected);
    return 0;
}
