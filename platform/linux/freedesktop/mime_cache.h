// One shared-mime-info mime.cache file (format 1.1 or 1.2): mapped
// read-only, its header and the extent of every table checked when it is
// opened, everything else checked as it is read. Each question walks the
// mapping itself (binary searches of the sorted tables, the reverse suffix
// tree, the magic matchlets); nothing is copied into containers.
//
// Every question returns false when the walk found the file corrupt (an
// offset or count outside it, a string without its terminator, a type
// without a name, a walk longer than the file could hold): its partial
// answer is then to be thrown away, with the cache.
#pragma once

#include "byte_reader.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

/// A glob that matched a name.
struct glob_hit {
    std::string_view type;  ///< points into the cache's mapping
    unsigned weight;        ///< 0..255, 50 by default
};

/// Which form of the name a lookup compares.
enum class name_case {
    folded,  ///< the name in ASCII lower case; case-sensitive globs skipped
    exact,   ///< the name as it is; every glob
};

/// The magic rule that matched, with the highest priority.
struct magic_hit {
    std::string_view type;  ///< empty: none matched
    int64_t priority = -1;
};

class mime_cache {
public:
    /// Maps path. Null when there is no such file (silently) or when it
    /// cannot be read or is not a cache of a version we read (with a warn
    /// line on the shell channel).
    static std::unique_ptr<mime_cache> open(const std::string &path);
    /// A cache in memory that outlives this object; null (and a warn line
    /// naming it) as above.
    static std::unique_ptr<mime_cache> borrow(std::string name, std::span<const unsigned char> bytes);

    ~mime_cache();
    mime_cache(const mime_cache &) = delete;
    mime_cache &operator=(const mime_cache &) = delete;

    /// The file's path (or the name it was borrowed under), for warn lines.
    const std::string &name() const { return name_; }

    /// The furthest byte of a file that any magic rule reads, as the cache
    /// records it.
    uint32_t magic_extent() const { return magic_extent_; }

    /// Appends the literal globs equal to the name (never the marker that
    /// <glob-deleteall/> leaves among them).
    bool literals(std::string_view name, name_case form, std::vector<glob_hit> *hits) const;
    /// Appends the suffix globs (`*.txt`) of the longest suffix of the name
    /// that any of them has; `code_points` is the name split into Unicode
    /// code points (a byte that is not UTF-8 as an unmatchable value).
    bool suffixes(std::u32string_view code_points, name_case form, std::vector<glob_hit> *hits) const;
    /// Appends the other glob patterns that match the name.
    bool patterns(std::string_view name, name_case form, std::vector<glob_hit> *hits) const;
    /// Whether the cache discards the globs that directories of lower
    /// precedence give the type (`<glob-deleteall/>`).
    bool deletes_globs(std::string_view type, bool *deletes) const;

    /// The first magic rule of the highest priority above `floor` that
    /// matches the head, skipping the types in `deleted`; the types whose
    /// magic this cache discards for lower directories
    /// (`<magic-deleteall/>`) are appended to *deletes when it is not null.
    bool magic(std::span<const unsigned char> head, int64_t floor,
               const std::vector<std::string_view> &deleted, magic_hit *hit,
               std::vector<std::string_view> *deletes) const;

    /// The type the alias stands for; empty when it is no alias here.
    bool alias(std::string_view alias, std::string_view *type) const;
    /// Appends the aliases this cache gives for the type.
    bool aliases_of(std::string_view type, std::vector<std::string_view> *out) const;
    /// Appends the types the type is declared a subclass of.
    bool parents(std::string_view type, std::vector<std::string_view> *out) const;

private:
    mime_cache(std::string name, std::span<const unsigned char> bytes, void *mapping);
    /// Checks the header and the extent of every table; the reason when
    /// they do not hold, else nullptr.
    const char *check_layout();

    byte_reader reader() const { return byte_reader(bytes_); }

    std::string name_;
    std::span<const unsigned char> bytes_;
    void *mapping_;  ///< what to unmap; null for borrowed bytes

    // The tables, from the header.
    uint32_t aliases_ = 0, parents_ = 0, literals_ = 0, suffix_tree_ = 0, globs_ = 0, magic_ = 0;
    uint32_t magic_extent_ = 0;
};

}  // namespace vorn::freedesktop
