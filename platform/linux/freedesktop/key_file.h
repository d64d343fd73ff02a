// Key files: the format of desktop entries, mimeapps.list and
// mimeinfo.cache (the Desktop Entry standard, "Basic format of the file"),
// read as GLib's key-file reader reads them, which is what the desktops
// that write and read these files go by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

/// A parsed key file: groups of keys, each with its value as written. The
/// text is checked in one pass when it is parsed; lookups then read views
/// into it. What is refused, and what one lookup alone gives up:
/// - refused whole: a key before the first group, a line that is neither
///   blank, a comment, a group header nor a key=value pair (an empty key
///   included), a group name that is empty or holds "[" or a control
///   character, and an invalid key name: a name with "]", an empty name or
///   one ending in a space before "[", a locale that is not of
///   [A-Za-z0-9@._-] or does not close the key with "]";
/// - one value only: one that is not UTF-8 (string lookups fail), or holds
///   an escape that is not \s \n \t \r \\ (lists fail; a string keeps it).
/// Lines end at "\n" (a "\r" before it is dropped) and at a zero byte;
/// blanks (space, tab, form feed, carriage return) before a line, around
/// the "=" and after a group header are ignored. A group that appears
/// twice is one group; a key that appears twice has its last value.
class key_file {
public:
    /// Parses the text of a file. nullopt when the whole file is refused,
    /// with the reason in *why.
    static std::optional<key_file> parse(std::string text, std::string *why = nullptr);

    /// Reads and parses the file at path. nullopt when it does not exist,
    /// is no regular file, cannot be read, is larger than max_size or is
    /// refused; all but a missing file say so in a warn line on the shell
    /// channel.
    static std::optional<key_file> load(const std::string &path);

    /// Larger files are refused unread: no key file on a system comes near.
    static constexpr size_t max_size = 16 << 20;
    /// Files of this size and more are mapped rather than read: a large
    /// mimeinfo.cache costs far fewer page faults so, and no copy.
    static constexpr size_t map_size = 64 << 10;

    bool has_group(std::string_view group) const;
    /// The group names, each once, in the order they first appear.
    std::vector<std::string_view> groups() const;
    /// The keys of a group, each once, in the order they first appear.
    std::vector<std::string_view> keys(std::string_view group) const;

    /// The value as written: after the "=" and the blanks that follow it,
    /// up to the end of the line. nullopt when the key is not there.
    std::optional<std::string_view> value(std::string_view group, std::string_view key) const;

    /// The value with its escapes undone (\s \n \t \r \\). An unknown
    /// escape stays as it is written and a lone backslash at the end is
    /// dropped, as GLib's reader returns them. nullopt when the key is not
    /// there or its value is not UTF-8.
    std::optional<std::string> string(std::string_view group, std::string_view key) const;

    /// The value as a list: items end at each ";" that no backslash
    /// escapes (the last ";" is optional), "\;" is a ";" in an item, the
    /// items' escapes are undone. nullopt when the key is not there, its
    /// value is not UTF-8 or holds an unknown escape.
    std::optional<std::vector<std::string>> string_list(std::string_view group,
                                                        std::string_view key) const;
    /// The same for a value as written.
    static std::optional<std::vector<std::string>> list_of(std::string_view value);

    /// "true" or "1", "false" or "0", blanks after them allowed; nullopt for
    /// anything else and for a missing key.
    std::optional<bool> boolean(std::string_view group, std::string_view key) const;

    /// The value of key[LANG] for the first of these languages that has
    /// one that is UTF-8 (language_names() of languages.h gives the
    /// user's), else that of
    /// the key itself (string()).
    std::optional<std::string> locale_string(std::string_view group, std::string_view key,
                                             const std::vector<std::string> &languages) const;

    /// The items of the lists under any of these keys of the group, list
    /// after list in the order of the file (a key that appears twice
    /// counts where its last value stands): the lists under a type and its
    /// aliases read as one. A list that string_list() refuses gives nothing.
    std::vector<std::string> string_lists(std::string_view group, const std::vector<std::string> &keys) const;

private:
    struct span {
        uint32_t offset = 0, size = 0;
    };
    struct entry {
        uint32_t group;
        span key, value;
    };

    struct special_bytes;
    struct unmap {
        size_t size;
        void operator()(char *data) const;
    };

    key_file(std::unique_ptr<char[]> text, size_t size) : owned_(std::move(text)), text_(owned_.get(), size) {}
    key_file(std::unique_ptr<char, unmap> text, size_t size) : mapped_(std::move(text)), text_(mapped_.get(), size) {}
    static std::optional<key_file> parsed(key_file file, std::string *why);
    std::optional<std::string> parse_lines();
    bool parse_line(size_t begin, size_t end, size_t *group, special_bytes *bytes, std::string *error);
    bool add_group(size_t begin, size_t size, size_t *group, std::string *error);

    std::string_view view(span s) const { return {text_.data() + s.offset, s.size}; }
    std::optional<uint32_t> group_index(std::string_view group) const;
    /// The values of those keys, in the order of the file.
    std::vector<std::string_view> values_of(std::string_view group, const std::vector<std::string> &keys) const;
    /// Whether no later entry of the same group has the same key.
    bool is_last(size_t index) const;
    const entry *find(std::string_view group, std::string_view key) const;

    // The text the spans point into: a copy of its own, or the file mapped
    // (both stay where they are when the key_file moves).
    std::unique_ptr<char[]> owned_;
    std::unique_ptr<char, unmap> mapped_{nullptr, {0}};
    std::string_view text_;
    std::vector<span> groups_;
    std::vector<entry> entries_;  ///< in the order of the file
};

}  // namespace vorn::freedesktop
