// The key-file parser. Any bytes: a file that is read gives every group
// and key it lists back through the lookups, each value a view of the
// text; the lookups of every kind agree with one another; and the file
// written out again from what was read reads back the same.

#include "freedesktop/key_file.h"
#include "freedesktop/languages.h"
#include "fuzz_input.h"

#include <algorithm>
#include <string>

using vorn::freedesktop::key_file;

namespace {

/// Whether the value is the text of a line of the file, in place.
bool points_into(std::string_view value, const std::string &text)
{
    return value.empty() || text.find(value) != std::string::npos;
}

/// The keys the checks look at: enough of each group to reach every kind
/// of line, and few enough that a large file is not checked at the cost of
/// thousands of others.
std::vector<std::string_view> some_keys(const key_file &file, std::string_view group)
{
    auto keys = file.keys(group);
    if (keys.size() > 48) keys.resize(48);
    return keys;
}

void check_lookups(const key_file &file, const std::string &text)
{
    for (std::string_view group : file.groups()) {
        FUZZ_CHECK(file.has_group(group));
        for (std::string_view key : some_keys(file, group)) {
            auto value = file.value(group, key);
            FUZZ_CHECK(value && points_into(*value, text));
            FUZZ_CHECK(value->find('\n') == std::string_view::npos && value->find('\0') == std::string_view::npos);
            auto string = file.string(group, key);
            auto list = file.string_list(group, key);
            FUZZ_CHECK(list == key_file::list_of(*value));
            // What is not UTF-8 gives nothing; a list that is read has a
            // string too.
            FUZZ_CHECK(!list || string);
            std::vector<std::string> keys = {std::string(key)};
            auto items = file.string_lists(group, keys);
            FUZZ_CHECK(items == list.value_or(std::vector<std::string>()));
            file.boolean(group, key);
            // With no language, a localized lookup is the plain one.
            if (key.find('[') == std::string_view::npos) FUZZ_CHECK(file.locale_string(group, key, {}) == string);
        }
    }
}

/// The file written out from what was read: each group once, each key
/// once with its last value. A value ending in "\r" cannot be written on a
/// line of its own (the "\r" would end the line), so those stay out.
std::string written(const key_file &file)
{
    std::string text;
    for (std::string_view group : file.groups()) {
        text += "[" + std::string(group) + "]\n";
        for (std::string_view key : file.keys(group)) {
            std::string_view value = *file.value(group, key);
            if (!value.ends_with('\r')) text += std::string(key) + "=" + std::string(value) + "\n";
        }
    }
    return text;
}

void check_written_again(const key_file &file)
{
    std::string why;
    auto again = key_file::parse(written(file), &why);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->groups() == file.groups());
    for (std::string_view group : file.groups()) {
        for (std::string_view key : file.keys(group)) {
            auto value = file.value(group, key);
            if (!value->ends_with('\r')) FUZZ_CHECK(again->value(group, key) == value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string why;
    auto file = key_file::parse(text, &why);
    if (!file) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    check_lookups(*file, text);
    check_written_again(*file);
    // The languages of a file's own locales, tried on its keys.
    std::vector<std::string> languages = vorn::freedesktop::locale_variants("sr_RS.UTF-8@latin");
    for (std::string_view group : file->groups()) {
        for (std::string_view key : some_keys(*file, group)) {
            size_t open = key.find('[');
            if (open == std::string_view::npos) continue;
            std::string base(key.substr(0, open));
            std::string locale(key.substr(open + 1, key.size() - open - 2));
            languages.insert(languages.begin(), locale);
            auto found = file->locale_string(group, base, languages);
            // The file's own translation, where it is UTF-8, is what a
            // lookup in its language finds.
            if (auto own = file->string(group, key)) FUZZ_CHECK(found == own);
            languages.erase(languages.begin());
        }
    }
    return 0;
}
