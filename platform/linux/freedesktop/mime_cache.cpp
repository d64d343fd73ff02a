// One mime.cache, walked in place. The layout (all numbers big-endian, all
// offsets from the start of the file) is that of the shared-mime-info
// standard: a header of two version numbers and nine table offsets, then
// the alias, parent, literal, glob and magic lists, the reverse suffix tree
// and three lists this reader has no use for (XML namespaces, icons).

#include "mime_cache.h"

#include "glob_pattern.h"
#include "vorn/debug.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

constexpr uint32_t header_size = 40;
constexpr uint32_t case_sensitive = 0x100;
constexpr uint64_t matchlet_size = 32;

// What update-mime-database writes for <glob-deleteall/> and
// <magic-deleteall/>: markers, never rules of their own.
constexpr std::string_view no_globs = "__NOGLOBS__";
constexpr std::string_view no_magic = "__NOMAGIC__";

/// The index of the first of count sorted entries for which before(i) is
/// false (a binary search).
template <class Before>
uint64_t partition_point(uint64_t count, Before before)
{
    uint64_t low = 0, high = count;
    while (low < high) {
        uint64_t mid = low + (high - low) / 2;
        if (before(mid)) low = mid + 1;
        else high = mid;
    }
    return low;
}

/// The index of the first entry of a list sorted by the string its first
/// field points to whose string is not less than key.
uint64_t lower_bound(byte_reader &r, uint64_t first, uint64_t count, uint64_t entry_size,
                     std::string_view key)
{
    return partition_point(count, [&](uint64_t i) {
        return !r.failed() && r.c_string(r.u32(first + i * entry_size)) < key;
    });
}

bool matches_at(const unsigned char *data, std::span<const unsigned char> value,
                std::span<const unsigned char> mask, uint32_t word_size)
{
    // A host-order value is stored big-endian: a little-endian machine
    // compares each word of it reversed, mask and all.
    bool swap = std::endian::native == std::endian::little && (word_size == 2 || word_size == 4) &&
                value.size() % word_size == 0;
    if (!swap && mask.empty()) return memcmp(data, value.data(), value.size()) == 0;
    for (size_t i = 0; i < value.size(); i++) {
        size_t j = swap ? i - i % word_size + (word_size - 1 - i % word_size) : i;
        unsigned char m = mask.empty() ? 0xff : mask[j];
        if ((data[i] & m) != (value[j] & m)) return false;
    }
    return true;
}

/// Whether the value occurs in the head at any offset of the range.
bool value_in_range(std::span<const unsigned char> head, uint64_t start, uint64_t range_length,
                    std::span<const unsigned char> value, std::span<const unsigned char> mask,
                    uint32_t word_size)
{
    if (value.size() > head.size() || start > head.size() - value.size()) return false;
    uint64_t last = std::min(start + range_length, uint64_t{head.size() - value.size() + 1});
    bool plain = mask.empty() && word_size != 2 && word_size != 4;
    for (uint64_t at = start; at < last; at++) {
        // Most values differ from the data at their first byte.
        if (plain && !value.empty() && head[at] != value[0]) continue;
        if (matches_at(head.data() + at, value, mask, word_size)) return true;
    }
    return false;
}

/// The matchlets of one level still to try.
struct siblings {
    uint64_t next, left;
};

/// Whether any of the count matchlets from first matches, where a
/// matchlet matches when its value is found and it has no children or one
/// of them matches: a path from a top matchlet to one without children,
/// every value on it found. Walked with a stack of its own (a cache may
/// nest as deep as it likes), at most *budget matchlets in all; `stack`
/// is the caller's, kept from one rule to the next.
bool matchlets_match(byte_reader &r, uint32_t first, uint32_t count,
                     std::span<const unsigned char> head, uint64_t *budget,
                     std::vector<siblings> &stack)
{
    stack.assign(1, {first, count});
    while (!stack.empty() && !r.failed()) {
        siblings &top = stack.back();
        if (top.left == 0) {
            stack.pop_back();
            continue;
        }
        uint64_t m = top.next;
        top.next += matchlet_size;
        top.left--;
        // More matchlets than the file holds: children that lead back up.
        if (*budget == 0) {
            r.fail();
            break;
        }
        --*budget;
        uint32_t f[8];
        r.u32s(m, f, 8);
        auto [start, range_length, word_size, value_length, value_offset, mask_offset, children,
              first_child] = f;
        auto value = r.bytes(value_offset, value_length);
        auto mask = mask_offset ? r.bytes(mask_offset, value_length) : std::span<const unsigned char>();
        if (r.failed()) break;
        if (!value_in_range(head, start, range_length, value, mask, word_size)) continue;
        if (children == 0) return true;
        stack.push_back({first_child, children});
    }
    return false;
}

/// The MIME type named at offset; an empty name, which no cache writer
/// writes, makes the cache corrupt.
std::string_view type_at(byte_reader &r, uint64_t offset)
{
    std::string_view type = r.c_string(offset);
    if (type.empty()) r.fail();
    return type;
}

/// Whether the rule of count matchlets from first is the marker of
/// <magic-deleteall/>.
bool is_magic_marker(byte_reader &r, uint32_t priority, uint32_t first, uint32_t count)
{
    if (priority != 0 || count != 1 || r.u32(first) != 0) return false;
    auto value = r.bytes(r.u32(first + 16), r.u32(first + 12));
    return std::string_view(reinterpret_cast<const char *>(value.data()), value.size()) == no_magic;
}

}  // namespace

// ---- opening ----------------------------------------------------------------

std::unique_ptr<mime_cache> mime_cache::open(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) TRACE("no %s\n", path.c_str());
        else WARN("%s cannot be read (%s): passed over\n", path.c_str(), strerror(errno));
        return nullptr;
    }
    struct stat st;
    void *mapping = nullptr;
    const char *problem = nullptr;
    if (fstat(fd, &st) != 0) problem = strerror(errno);
    else if (!S_ISREG(st.st_mode)) problem = "not a regular file";
    else if (st.st_size < header_size) problem = "truncated: shorter than the header";
    else if ((mapping = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0)) == MAP_FAILED)
        problem = strerror(errno);
    close(fd);
    if (problem) {
        WARN("%s cannot be read (%s): passed over\n", path.c_str(), problem);
        return nullptr;
    }
    std::span<const unsigned char> bytes(static_cast<const unsigned char *>(mapping), st.st_size);
    std::unique_ptr<mime_cache> cache(new mime_cache(path, bytes, mapping));
    if (const char *reason = cache->check_layout()) {
        WARN("%s is not a cache we can read (%s): passed over\n", path.c_str(), reason);
        return nullptr;
    }
    TRACE("%s mapped, %zu bytes\n", path.c_str(), bytes.size());
    return cache;
}

std::unique_ptr<mime_cache> mime_cache::borrow(std::string name, std::span<const unsigned char> bytes)
{
    std::unique_ptr<mime_cache> cache(new mime_cache(std::move(name), bytes, nullptr));
    if (const char *reason = cache->check_layout()) {
        WARN("%s is not a cache we can read (%s): passed over\n", cache->name().c_str(), reason);
        return nullptr;
    }
    return cache;
}

mime_cache::mime_cache(std::string name, std::span<const unsigned char> bytes, void *mapping)
    : name_(std::move(name)), bytes_(bytes), mapping_(mapping)
{
}

mime_cache::~mime_cache()
{
    if (mapping_) munmap(mapping_, bytes_.size());
}

const char *mime_cache::check_layout()
{
    byte_reader r = reader();
    if (r.size() < header_size) return "truncated: shorter than the header";
    uint16_t major = r.u16(0), minor = r.u16(2);
    // 1.1 and 1.2 share this layout; another version may not.
    if (major != 1) return "another major version";
    if (minor != 1 && minor != 2) return "an unknown minor version";

    aliases_ = r.u32(4), parents_ = r.u32(8), literals_ = r.u32(12), suffix_tree_ = r.u32(16);
    globs_ = r.u32(20), magic_ = r.u32(24);
    uint32_t namespaces = r.u32(28), icons = r.u32(32), generic_icons = r.u32(36);

    // A list is a count and that many entries.
    auto list_fits = [&](uint32_t offset, uint64_t entry_size) {
        return r.valid(offset, 4) && r.valid_table(uint64_t{offset} + 4, r.u32(offset), entry_size);
    };
    if (!list_fits(aliases_, 8)) return "the alias list lies outside the file";
    if (!list_fits(parents_, 8)) return "the parent list lies outside the file";
    if (!list_fits(literals_, 12)) return "the literal list lies outside the file";
    if (!list_fits(globs_, 12)) return "the glob list lies outside the file";
    if (!list_fits(namespaces, 12)) return "the namespace list lies outside the file";
    if (!list_fits(icons, 8)) return "the icon list lies outside the file";
    if (!list_fits(generic_icons, 8)) return "the generic icon list lies outside the file";
    if (!r.valid(suffix_tree_, 8) || !r.valid_table(r.u32(suffix_tree_ + 4), r.u32(suffix_tree_), 12))
        return "the suffix tree lies outside the file";
    if (!r.valid(magic_, 12) || !r.valid_table(r.u32(magic_ + 8), r.u32(magic_), 16))
        return "the magic list lies outside the file";
    magic_extent_ = r.u32(magic_ + 4);
    return nullptr;
}

// ---- globs ------------------------------------------------------------------

bool mime_cache::literals(std::string_view name, name_case form, std::vector<glob_hit> *hits) const
{
    byte_reader r = reader();
    uint64_t first = uint64_t{literals_} + 4, count = r.u32(literals_);
    for (uint64_t i = lower_bound(r, first, count, 12, name); i < count && !r.failed(); i++) {
        uint64_t entry = first + i * 12;
        if (r.c_string(r.u32(entry)) != name) break;
        std::string_view type = type_at(r, r.u32(entry + 4));
        uint32_t flags = r.u32(entry + 8);
        if (name == no_globs || (form == name_case::folded && (flags & case_sensitive))) continue;
        hits->push_back({type, flags & 0xff});
    }
    return !r.failed();
}

bool mime_cache::suffixes(std::u32string_view code_points, name_case form,
                          std::vector<glob_hit> *hits) const
{
    byte_reader r = reader();
    uint64_t count = r.u32(suffix_tree_), first = r.u32(suffix_tree_ + 4);
    // The leaves of the deepest node on the name's path that has any: the
    // longest suffix wins.
    std::vector<glob_hit> deepest, here;
    for (size_t left = code_points.size(); left > 0 && count > 0 && !r.failed(); left--) {
        char32_t c = code_points[left - 1];
        if (!r.valid_table(first, count, 12)) r.fail();
        if (c == 0 || r.failed()) break;
        // Siblings are sorted by character; the leaves (character 0) first.
        uint64_t i = partition_point(count, [&](uint64_t k) { return r.u32(first + k * 12) < c; });
        if (i == count || r.u32(first + i * 12) != c) break;
        uint64_t node = first + i * 12;
        count = r.u32(node + 4), first = r.u32(node + 8);
        here.clear();
        for (uint64_t k = 0; k < count && !r.failed(); k++) {
            uint64_t leaf = first + k * 12;
            if (r.u32(leaf) != 0) break;
            uint32_t flags = r.u32(leaf + 8);
            if (form == name_case::folded && (flags & case_sensitive)) continue;
            here.push_back({type_at(r, r.u32(leaf + 4)), flags & 0xff});
        }
        if (!here.empty()) deepest.swap(here);
    }
    if (r.failed()) return false;
    hits->insert(hits->end(), deepest.begin(), deepest.end());
    return true;
}

bool mime_cache::patterns(std::string_view name, name_case form, std::vector<glob_hit> *hits) const
{
    byte_reader r = reader();
    uint64_t first = uint64_t{globs_} + 4, count = r.u32(globs_);
    for (uint64_t i = 0; i < count && !r.failed(); i++) {
        uint64_t entry = first + i * 12;
        std::string_view pattern = r.c_string(r.u32(entry));
        std::string_view type = type_at(r, r.u32(entry + 4));
        uint32_t flags = r.u32(entry + 8);
        if (form == name_case::folded && (flags & case_sensitive)) continue;
        if (glob_matches(pattern, name)) hits->push_back({type, flags & 0xff});
    }
    return !r.failed();
}

bool mime_cache::deletes_globs(std::string_view type, bool *deletes) const
{
    // The marker has no wildcard: it is written among the literals.
    byte_reader r = reader();
    uint64_t first = uint64_t{literals_} + 4, count = r.u32(literals_);
    *deletes = false;
    for (uint64_t i = lower_bound(r, first, count, 12, no_globs); i < count && !r.failed() && !*deletes; i++) {
        uint64_t entry = first + i * 12;
        if (r.c_string(r.u32(entry)) != no_globs) break;
        *deletes = r.c_string(r.u32(entry + 4)) == type;
    }
    return !r.failed();
}

// ---- magic ------------------------------------------------------------------

bool mime_cache::magic(std::span<const unsigned char> head, int64_t floor,
                       const std::vector<std::string_view> &deleted, magic_hit *hit,
                       std::vector<std::string_view> *deletes) const
{
    byte_reader r = reader();
    uint64_t count = r.u32(magic_), first = r.u32(magic_ + 8);
    // A valid cache holds each matchlet once, and the walk sees each once.
    uint64_t budget = r.size() / matchlet_size;
    magic_hit best{{}, floor};
    std::vector<siblings> stack;
    for (uint64_t i = 0; i < count && !r.failed(); i++) {
        uint64_t match = first + i * 16;
        uint32_t f[4];
        r.u32s(match, f, 4);
        auto [priority, type_offset, matchlets, first_matchlet] = f;
        if (is_magic_marker(r, priority, first_matchlet, matchlets)) {
            if (deletes) deletes->push_back(type_at(r, type_offset));
            continue;
        }
        if (priority <= best.priority) continue;
        if (!matchlets_match(r, first_matchlet, matchlets, head, &budget, stack)) continue;
        std::string_view type = type_at(r, type_offset);
        if (std::find(deleted.begin(), deleted.end(), type) == deleted.end()) best = {type, priority};
    }
    if (r.failed()) return false;
    if (!best.type.empty()) *hit = best;
    return true;
}

// ---- aliases and subclasses ------------------------------------------------

bool mime_cache::alias(std::string_view alias, std::string_view *type) const
{
    byte_reader r = reader();
    uint64_t first = uint64_t{aliases_} + 4, count = r.u32(aliases_);
    uint64_t i = lower_bound(r, first, count, 8, alias);
    *type = {};
    if (i < count && r.c_string(r.u32(first + i * 8)) == alias) *type = type_at(r, r.u32(first + i * 8 + 4));
    return !r.failed();
}

bool mime_cache::aliases_of(std::string_view type, std::vector<std::string_view> *out) const
{
    // The table is sorted by alias: every entry is looked at, a few hundred.
    byte_reader r = reader();
    uint64_t first = uint64_t{aliases_} + 4, count = r.u32(aliases_);
    if (!r.valid_table(first, count, 8)) r.fail();
    for (uint64_t i = 0; i < count && !r.failed(); i++) {
        if (type_at(r, r.u32(first + i * 8 + 4)) == type)
            out->push_back(type_at(r, r.u32(first + i * 8)));
    }
    return !r.failed();
}

bool mime_cache::parents(std::string_view type, std::vector<std::string_view> *out) const
{
    byte_reader r = reader();
    uint64_t first = uint64_t{parents_} + 4, count = r.u32(parents_);
    uint64_t i = lower_bound(r, first, count, 8, type);
    if (i < count && r.c_string(r.u32(first + i * 8)) == type) {
        uint32_t list = r.u32(first + i * 8 + 4), n = r.u32(list);
        if (!r.valid_table(uint64_t{list} + 4, n, 4)) r.fail();
        for (uint64_t k = 0; k < n && !r.failed(); k++) out->push_back(type_at(r, r.u32(list + 4 + k * 4)));
    }
    return !r.failed();
}

}  // namespace vorn::freedesktop
