// The MIME decision over several caches. Where the shared-mime-info standard
// leaves a choice open, GIO's choices are made (the desktop opens what GIO
// decides): how names are folded and which globs count, how the contents
// choose among the globs, how much of a file is read. The differential test
// (tests/oracle/mime_test.cpp) holds each point where this decides
// otherwise, with its reason.

#include "mime.h"

#include "basedir.h"
#include "mime_cache.h"
#include "unicode.h"
#include "vorn/debug.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

using cache_list = std::vector<std::unique_ptr<mime_cache>>;

constexpr std::string_view text_plain = "text/plain";
constexpr std::string_view octet_stream = "application/octet-stream";
/// GIO never takes a file for a desktop entry (which it would launch) by
/// its contents alone: by them, it is text.
constexpr std::string_view desktop_entry = "application/x-desktop";

/// GIO reads no more of a file, and keeps no more glob matches.
constexpr size_t max_head = 4096;
constexpr size_t max_glob_hits = 10;
/// A magic rule this strong names the type even against the name's globs.
constexpr int64_t decisive_priority = 80;
/// How much of the head the text/binary test looks at.
constexpr size_t text_test_length = 128;

std::string ascii_lower(std::string_view name)
{
    std::string out(name);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The name as Unicode code points; a byte that is not UTF-8 becomes a
/// value beyond Unicode, which no glob holds.
std::u32string code_points(std::string_view name)
{
    std::u16string wide = utf8_to_wide(name);
    std::u32string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); i++) {
        char16_t unit = wide[i];
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < wide.size() && wide[i + 1] >= 0xdc00 &&
            wide[i + 1] <= 0xdfff) {
            out.push_back(0x10000 + ((unit - 0xd800) << 10) + (wide[++i] - 0xdc00));
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            out.push_back(0x110000 + unit);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

/// The test GIO makes when neither the name nor the magic decides: a
/// control character other than backspace, tab, line feed, form feed and
/// carriage return near the start makes the data binary. Bytes above 0x7f
/// are text, as UTF-8 and the legacy encodings are.
bool looks_like_text(std::span<const unsigned char> head)
{
    for (unsigned char b : head.first(std::min(head.size(), text_test_length)))
        if (b < 0x20 && b != '\b' && b != '\t' && b != '\n' && b != '\f' && b != '\r') return false;
    return true;
}

/// The inode/* type of a file that is not a regular one.
const char *special_file_type(mode_t mode)
{
    if (S_ISDIR(mode)) return "inode/directory";
    if (S_ISCHR(mode)) return "inode/chardevice";
    if (S_ISBLK(mode)) return "inode/blockdevice";
    if (S_ISFIFO(mode)) return "inode/fifo";
    if (S_ISSOCK(mode)) return "inode/socket";
    return nullptr;
}

/// The first bytes of a regular file, at most buffer.size(); none when it
/// cannot be read (the name alone then decides). Opened without blocking,
/// in case it has been replaced by a FIFO since it was looked at.
std::span<const unsigned char> read_head(const std::string &path, std::span<unsigned char> buffer)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        TRACE("%s cannot be read (%s): judged by its name\n", path.c_str(), strerror(errno));
        return {};
    }
    size_t want = 0, got = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        want = std::min(buffer.size(), static_cast<size_t>(st.st_size));
    while (got < want) {
        ssize_t n = read(fd, buffer.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    return buffer.first(got);
}

/// One question put to the caches. The first cache found corrupt on the way
/// is noted, and every answer from then on is empty: the database drops the
/// cache and asks again.
class lookup {
public:
    explicit lookup(const cache_list &caches) : caches_(caches) {}

    /// The index of the cache found corrupt, or npos.
    size_t corrupt() const { return corrupt_; }

    std::vector<std::string_view> glob_types(std::string_view name);
    /// The type by the name's globs; where they leave a choice, by the
    /// contents that read_head() gives.
    template <class Read>
    std::string_view type_of(std::string_view name, Read read_head);

    std::string_view unalias(std::string_view type);
    std::vector<std::string_view> aliases_of(std::string_view type);
    std::vector<std::string_view> parents(std::string_view type);
    bool is_a(std::string_view type, std::string_view supertype);
    std::vector<std::string_view> broader_types(std::string_view type);

private:
    magic_hit best_magic(std::span<const unsigned char> head);
    std::string_view decide(const std::vector<std::string_view> &globs, std::span<const unsigned char> head);

    /// Calls ask(cache, &hits) on every cache in turn, keeping the hits
    /// whose type no stronger cache deletes the globs of, at most
    /// max_glob_hits in all.
    template <class Ask>
    void from_each(std::vector<glob_hit> *out, Ask ask);
    /// Whether a cache stronger than the one at index `cache` discards the
    /// type's globs.
    bool globs_deleted(std::string_view type, size_t cache);
    bool check(size_t cache, bool ok)
    {
        if (!ok && corrupt_ == npos) corrupt_ = cache;
        return ok && corrupt_ == npos;
    }

    static constexpr size_t npos = static_cast<size_t>(-1);
    const cache_list &caches_;
    size_t corrupt_ = npos;
};

template <class Ask>
void lookup::from_each(std::vector<glob_hit> *out, Ask ask)
{
    std::vector<glob_hit> hits;
    for (size_t i = 0; i < caches_.size() && out->size() < max_glob_hits; i++) {
        hits.clear();
        if (!check(i, ask(*caches_[i], &hits))) return;
        for (const glob_hit &hit : hits)
            if (out->size() < max_glob_hits && !globs_deleted(hit.type, i)) out->push_back(hit);
    }
}

bool lookup::globs_deleted(std::string_view type, size_t cache)
{
    for (size_t i = 0; i < cache; i++) {
        bool deletes = false;
        if (!check(i, caches_[i]->deletes_globs(type, &deletes))) return false;
        if (deletes) return true;
    }
    return false;
}

// The name is looked up in two forms, as GIO looks it up: folded to ASCII
// lower case against the globs that ignore case, and as it is against every
// glob. A literal name decides alone. Otherwise the folded name's longest
// suffix glob counts, then the name's own while fewer than two globs have
// matched; the other patterns only for the folded name when no suffix glob
// matched, and for the name itself while fewer than two have. The types are
// then ordered by weight (as they came where weights tie), and the weight
// only orders them: GIO keeps the weaker ones for the contents to choose
// from.
std::vector<std::string_view> lookup::glob_types(std::string_view name)
{
    std::string folded = ascii_lower(name);
    std::vector<glob_hit> hits;
    from_each(&hits, [&](const mime_cache &c, auto *out) { return c.literals(folded, name_case::folded, out); });
    if (hits.empty())
        from_each(&hits, [&](const mime_cache &c, auto *out) { return c.literals(name, name_case::exact, out); });
    if (hits.empty()) {
        std::u32string folded_points = code_points(folded);
        from_each(&hits, [&](const mime_cache &c, auto *out) {
            return c.suffixes(folded_points, name_case::folded, out);
        });
        if (hits.size() < 2) {
            std::u32string exact_points = code_points(name);
            from_each(&hits, [&](const mime_cache &c, auto *out) {
                return c.suffixes(exact_points, name_case::exact, out);
            });
        }
        if (hits.empty())
            from_each(&hits, [&](const mime_cache &c, auto *out) { return c.patterns(folded, name_case::folded, out); });
        if (hits.size() < 2)
            from_each(&hits, [&](const mime_cache &c, auto *out) { return c.patterns(name, name_case::exact, out); });
    }
    if (corrupt_ != npos) return {};
    std::stable_sort(hits.begin(), hits.end(),
                     [](const glob_hit &a, const glob_hit &b) { return a.weight > b.weight; });
    std::vector<std::string_view> types;
    for (const glob_hit &h : hits)
        if (std::find(types.begin(), types.end(), h.type) == types.end()) types.push_back(h.type);
    return types;
}

magic_hit lookup::best_magic(std::span<const unsigned char> head)
{
    magic_hit best;
    std::vector<std::string_view> deleted, deletes;
    for (size_t i = 0; i < caches_.size() && !head.empty(); i++) {
        // Only a stronger cache's markers discard rules; the last one's
        // matter to no one.
        bool more = i + 1 < caches_.size();
        deletes.clear();
        if (!check(i, caches_[i]->magic(head, best.priority, deleted, &best, more ? &deletes : nullptr)))
            return {};
        deleted.insert(deleted.end(), deletes.begin(), deletes.end());
    }
    return best;
}

// With no glob or several, the contents decide, as GIO decides: by the
// magic, else by the text/binary test (text/plain or
// application/octet-stream); then a glob type that is the contents' type or
// a kind of it wins; else the magic's type when no glob matched or its rule
// is strong; else the strongest glob.
std::string_view lookup::decide(const std::vector<std::string_view> &globs,
                                std::span<const unsigned char> head)
{
    magic_hit sniffed = best_magic(head);
    if (sniffed.type == desktop_entry) sniffed.type = text_plain;
    if (sniffed.type.empty() && !head.empty()) sniffed = {looks_like_text(head) ? text_plain : octet_stream, 0};
    if (!sniffed.type.empty()) {
        for (std::string_view glob : globs)
            if (is_a(glob, sniffed.type)) return glob;
        if (globs.empty() || sniffed.priority >= decisive_priority) return sniffed.type;
    }
    return globs.empty() ? octet_stream : globs.front();
}

template <class Read>
std::string_view lookup::type_of(std::string_view name, Read read_head)
{
    std::vector<std::string_view> globs = glob_types(name);
    // One type by name: GIO does not even read the file.
    if (globs.size() == 1) return globs.front();
    return decide(globs, read_head());
}

std::string_view lookup::unalias(std::string_view type)
{
    for (size_t i = 0; i < caches_.size(); i++) {
        std::string_view target;
        if (!check(i, caches_[i]->alias(type, &target))) return type;
        if (!target.empty()) return target;
    }
    return type;
}

/// The aliases of a type that unalias() maps to it: an alias a stronger
/// cache gives another type is not the type's.
std::vector<std::string_view> lookup::aliases_of(std::string_view type)
{
    std::vector<std::string_view> given, out;
    for (size_t i = 0; i < caches_.size(); i++)
        if (!check(i, caches_[i]->aliases_of(type, &given))) return {};
    for (std::string_view alias : given) {
        if (unalias(alias) == type && std::find(out.begin(), out.end(), alias) == out.end())
            out.push_back(alias);
    }
    if (corrupt_ != npos) return {};
    return out;
}

/// The declared parents of an unaliased type in every cache, unaliased.
std::vector<std::string_view> lookup::parents(std::string_view type)
{
    std::vector<std::string_view> declared, out;
    for (size_t i = 0; i < caches_.size(); i++)
        if (!check(i, caches_[i]->parents(type, &declared))) return {};
    for (std::string_view parent : declared) {
        parent = unalias(parent);
        if (std::find(out.begin(), out.end(), parent) == out.end()) out.push_back(parent);
    }
    return out;
}

bool lookup::is_a(std::string_view type, std::string_view supertype)
{
    std::string_view super = unalias(supertype);
    // "media/*" stands for every type of that media.
    std::string_view media_prefix = super.ends_with("/*") ? super.substr(0, super.size() - 1) : "";
    // Every type reached is looked at once, so a cycle of parents ends.
    std::vector<std::string_view> seen{unalias(type)};
    for (size_t next = 0; next < seen.size() && corrupt_ == npos; next++) {
        std::string_view t = seen[next];
        // The supertype as given counts too: where an alias names another
        // alias, a parent reached may be the first of them.
        if (t == super || t == supertype || (!media_prefix.empty() && t.starts_with(media_prefix)))
            return true;
        if (super == text_plain && t.starts_with("text/")) return true;
        if (super == octet_stream && !t.starts_with("inode/")) return true;
        for (std::string_view parent : parents(t))
            if (std::find(seen.begin(), seen.end(), parent) == seen.end()) seen.push_back(parent);
    }
    return false;
}

std::vector<std::string_view> lookup::broader_types(std::string_view type)
{
    std::string_view self = unalias(type);
    std::vector<std::string_view> seen{self};
    for (size_t next = 0; next < seen.size() && corrupt_ == npos; next++)
        for (std::string_view parent : parents(seen[next]))
            if (std::find(seen.begin(), seen.end(), parent) == seen.end()) seen.push_back(parent);
    // The implicit types close the list, whichever parent named them.
    std::vector<std::string_view> out{self};
    for (std::string_view t : seen)
        if (t != self && t != text_plain && t != octet_stream) out.push_back(t);
    for (std::string_view implicit : {text_plain, octet_stream})
        if (implicit != self && is_a(self, implicit)) out.push_back(implicit);
    if (corrupt_ != npos) return {};
    return out;
}

std::vector<std::string> owned(const std::vector<std::string_view> &views)
{
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace

// ---- the database ----------------------------------------------------------

struct mime_database::state {
    cache_list caches;  ///< those still trusted, the strongest first

    /// Asks the question of the caches until none of them turns out
    /// corrupt on the way, dropping each that does.
    template <class Question>
    auto ask(Question question)
    {
        for (;;) {
            lookup q(caches);
            auto answer = question(q);
            if (q.corrupt() >= caches.size()) return answer;
            WARN("%s is corrupt: passed over\n", caches[q.corrupt()]->name().c_str());
            caches.erase(caches.begin() + q.corrupt());
        }
    }
};

mime_database &mime_database::system()
{
    // Never destroyed: the mappings end with the process, at no cost.
    static mime_database *database = new mime_database(data_dirs());
    return *database;
}

mime_database::mime_database(const std::vector<std::string> &data_dirs) : state_(std::make_unique<state>())
{
    for (const std::string &dir : data_dirs)
        if (auto cache = mime_cache::open(dir + "/mime/mime.cache")) state_->caches.push_back(std::move(cache));
}

mime_database::mime_database(const std::vector<std::span<const unsigned char>> &caches)
    : state_(std::make_unique<state>())
{
    for (size_t i = 0; i < caches.size(); i++)
        if (auto cache = mime_cache::borrow("cache " + std::to_string(i), caches[i]))
            state_->caches.push_back(std::move(cache));
}

mime_database::~mime_database() = default;
mime_database::mime_database(mime_database &&) noexcept = default;
mime_database &mime_database::operator=(mime_database &&) noexcept = default;

size_t mime_database::head_size()
{
    uint32_t extent = 0;
    for (const auto &cache : state_->caches) extent = std::max(extent, cache->magic_extent());
    return extent == 0 || extent > max_head ? max_head : extent;
}

std::string mime_database::type_of_file(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "inode/symlink";
        TRACE("%s: %s\n", path.c_str(), strerror(errno));
        return {};
    }
    if (const char *special = special_file_type(st.st_mode)) return special;
    // GIO's rule, whatever the name: an empty file opens as text.
    if (st.st_size == 0) return std::string(text_plain);

    std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    std::array<unsigned char, max_head> buffer;
    std::string type = state_->ask([&](lookup &q) {
        return std::string(q.type_of(name, [&] { return read_head(path, std::span(buffer).first(head_size())); }));
    });
    TRACE("%s is %s\n", path.c_str(), type.c_str());
    return type;
}

std::string mime_database::type_of_name(std::string_view name)
{
    if (name.ends_with('/')) return "inode/directory";
    std::vector<std::string> globs = glob_types(name);
    return globs.empty() ? std::string(octet_stream) : globs.front();
}

std::string mime_database::type_of_contents(std::string_view name, std::span<const unsigned char> head)
{
    name = name.substr(name.rfind('/') + 1);
    return state_->ask([&](lookup &q) { return std::string(q.type_of(name, [&] { return head; })); });
}

std::vector<std::string> mime_database::glob_types(std::string_view name)
{
    name = name.substr(name.rfind('/') + 1);
    return state_->ask([&](lookup &q) { return owned(q.glob_types(name)); });
}

std::string mime_database::unalias(std::string_view type)
{
    return state_->ask([&](lookup &q) { return std::string(q.unalias(type)); });
}

std::vector<std::string> mime_database::aliases_of(std::string_view type)
{
    return state_->ask([&](lookup &q) { return owned(q.aliases_of(type)); });
}

std::vector<std::string> mime_database::broader_types(std::string_view type)
{
    return state_->ask([&](lookup &q) { return owned(q.broader_types(type)); });
}

bool mime_database::is_a(std::string_view type, std::string_view supertype)
{
    return state_->ask([&](lookup &q) { return q.is_a(type, supertype); });
}

std::string type_of_file(const std::string &path) { return mime_database::system().type_of_file(path); }
std::string type_of_name(std::string_view name) { return mime_database::system().type_of_name(name); }
std::string unalias(std::string_view type) { return mime_database::system().unalias(type); }
std::vector<std::string> aliases_of(std::string_view type) { return mime_database::system().aliases_of(type); }
std::vector<std::string> broader_types(std::string_view type) { return mime_database::system().broader_types(type); }
bool is_a(std::string_view type, std::string_view supertype) { return mime_database::system().is_a(type, supertype); }

}  // namespace vorn::freedesktop
