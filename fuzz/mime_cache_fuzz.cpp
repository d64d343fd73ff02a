// The mime.cache reader. Any bytes, as one cache and as two (each merged
// with itself, so that the deleteall markers of one strike rules of the
// other), asked about names, contents, aliases and parents: no read outside
// the bytes, no end-less walk, and answers that hold together: a name's
// type is its strongest glob, a glob type is listed once, a type is a kind
// of itself and of everything broader_types lists for it.

#include "freedesktop/mime.h"
#include "fuzz_input.h"

#include <algorithm>
#include <string>
#include <vector>

using vorn::freedesktop::mime_database;

namespace {

// Names for each stage of the glob lookup: literals, suffixes (case folded
// or not, of several lengths), other patterns, and nothing.
const char *const names[] = {
    "makefile", "Makefile", "core", "a.txt", "A.TXT", "x.tar.gz", "x.Tar.gz", "a.c", "a.C", "readme",
    "README.c", "libx.so.1", "x.1", "a.desktop", "x.ärger", "__NOGLOBS__", "", ".", "a/b.txt", "dir/",
};

bool distinct(const std::vector<std::string> &list)
{
    for (size_t i = 0; i < list.size(); i++)
        if (std::find(list.begin() + i + 1, list.end(), list[i]) != list.end()) return false;
    return true;
}

void check_type(mime_database &db, const std::string &type)
{
    FUZZ_CHECK(db.is_a(type, type));
    std::vector<std::string> broader = db.broader_types(type);
    FUZZ_CHECK(!broader.empty() && broader[0] == db.unalias(type));
    FUZZ_CHECK(distinct(broader));
    for (const std::string &b : broader) FUZZ_CHECK(db.is_a(type, b));
}

void check_name(mime_database &db, const std::string &name, std::vector<std::string> *types)
{
    std::vector<std::string> globs = db.glob_types(name);
    FUZZ_CHECK(globs.size() <= 10 && distinct(globs));
    std::string by_name = db.type_of_name(name);
    if (name.ends_with('/')) FUZZ_CHECK(by_name == "inode/directory");
    else FUZZ_CHECK(by_name == (globs.empty() ? "application/octet-stream" : globs[0]));
    types->insert(types->end(), globs.begin(), globs.end());
}

void ask(mime_database &db, std::span<const unsigned char> bytes, const std::string &tail)
{
    std::vector<std::string> types;
    for (const char *name : names) check_name(db, name, &types);
    check_name(db, tail, &types);

    // Contents: none, text, binary, and the cache itself, whose own bytes
    // hold every value its rules look for.
    const std::string text = "plain words\n", binary("\0\1\2\3", 4);
    std::span<const unsigned char> heads[] = {
        {},
        {reinterpret_cast<const unsigned char *>(text.data()), text.size()},
        {reinterpret_cast<const unsigned char *>(binary.data()), binary.size()},
        bytes.first(std::min(bytes.size(), db.head_size())),
        bytes.last(std::min(bytes.size(), size_t{64})),
    };
    for (const auto &head : heads) {
        for (const char *name : {"", "x.tar.gz", "noname", "a.C"}) {
            std::string type = db.type_of_contents(name, head);
            FUZZ_CHECK(!type.empty());
            types.push_back(type);
        }
    }
    for (const char *t : {"text/plain", "application/octet-stream", "inode/directory", "x/*", ""})
        types.push_back(t);
    for (const std::string &type : types) check_type(db, type);
    FUZZ_CHECK(db.head_size() >= 1 && db.head_size() <= 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const unsigned char> bytes(data, size);
    std::string tail(reinterpret_cast<const char *>(data) + size - std::min(size, size_t{24}),
                     std::min(size, size_t{24}));
    tail.erase(std::find(tail.begin(), tail.end(), '\0'), tail.end());

    mime_database one(std::vector<std::span<const unsigned char>>{bytes});
    ask(one, bytes, tail);
    mime_database two(std::vector<std::span<const unsigned char>>{bytes, bytes});
    ask(two, bytes, tail);
    return 0;
}
