// Key files in one pass over the text: each line is classified and checked
// as it is met, and keys and values are kept as spans of the text, which
// the lookups read. Nothing is unescaped or validated as UTF-8 until a
// value is asked for, so that a mimeinfo.cache of thousands of lines costs
// little more than finding its line ends.

#include "key_file.h"

#include "unicode.h"
#include "vorn/debug.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

constexpr uint32_t no_group = UINT32_MAX;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r'; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

/// Where the character after the one at i begins. Like GLib's reader,
/// the header and locale checks step by characters, and so never look at
/// the bytes that continue a UTF-8 sequence.
size_t next_char(std::string_view s, size_t i)
{
    for (i++; i < s.size() && is_continuation(s[i]); i++) {}
    return i;
}

/// Whether the character at key[i] may stand in a locale: an ASCII letter
/// or digit, one of "-.@_", or any character beyond ASCII that is UTF-8.
/// (GLib takes the letters and digits of every script there, and refuses
/// other characters; no locale has either, and a table of all the letters
/// in Unicode is not worth that difference.)
bool is_locale_char(std::string_view key, size_t i)
{
    char c = key[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '-' || c == '.' || c == '@' || c == '_') return true;
    auto lead = static_cast<unsigned char>(c);
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    return length && is_utf8(key.substr(i, length)) && key.substr(i, length).size() == length;
}

/// The name in a group header: "[", the name, the first "]", then
/// nothing but spaces and tabs.
std::optional<std::string_view> group_header(std::string_view line)
{
    if (line.empty() || line[0] != '[') return std::nullopt;
    size_t close = line.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    size_t i = next_char(line, close);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i = next_char(line, i);
    if (i < line.size()) return std::nullopt;
    return line.substr(1, close - 1);
}

bool valid_group_name(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '[') return false;
    }
    return true;
}

/// name or name[locale]: see key_file.
bool valid_key_name(std::string_view key)
{
    size_t open = key.find('[');
    std::string_view name = key.substr(0, open);
    if (name.empty() || name.find(']') != std::string_view::npos) return false;
    if (open == std::string_view::npos) return true;
    if (key[open - 1] == ' ') return false;
    for (size_t i = open + 1; i < key.size(); i = next_char(key, i)) {
        if (key[i] == ']') return i + 1 == key.size();
        if (!is_locale_char(key, i)) return false;
    }
    return false;
}

/// A line of the file for a warn line: short, and nothing in it that
/// could upset a terminal.
std::string printable(std::string_view text)
{
    constexpr size_t most = 60;
    std::string out;
    for (size_t i = 0; i < text.size() && i < most; i++) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out.push_back(text[i]);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", byte);
            out += hex;
        }
    }
    if (text.size() > most) out += "...";
    return out;
}

/// Where one byte next occurs in the text, searched for once for many
/// lines: most lines hold none of the bytes looked for this way.
class next_byte {
public:
    next_byte(std::string_view text, char byte) : text_(text), byte_(byte) { find_from(0); }
    /// The first place of the byte in [begin, end), or end.
    size_t in(size_t begin, size_t end)
    {
        if (at_ < begin) find_from(begin);
        return std::min(at_, end);
    }

private:
    void find_from(size_t pos)
    {
        auto found = static_cast<const char *>(memchr(text_.data() + pos, byte_, text_.size() - pos));
        at_ = found ? static_cast<size_t>(found - text_.data()) : text_.size();
    }
    std::string_view text_;
    char byte_;
    size_t at_ = 0;
};

/// Undoes the string escapes. False where GLib's reader reports the value
/// as not to be interpreted: an unknown escape (kept as it is written) or
/// a backslash at the end (dropped).
bool unescape(std::string_view raw, std::string *out)
{
    out->clear();
    if (raw.find('\\') == std::string_view::npos) {
        out->assign(raw);
        return true;
    }
    out->reserve(raw.size());
    bool known = true;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '\\') {
            out->push_back(raw[i]);
            continue;
        }
        if (++i == raw.size()) return false;
        switch (raw[i]) {
        case 's': out->push_back(' '); break;
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case '\\': out->push_back('\\'); break;
        default:
            out->push_back('\\');
            out->push_back(raw[i]);
            known = false;
        }
    }
    return known;
}

/// Reads a file of about size bytes to its end into *text (*size bytes
/// of it); null, or what went wrong. The size is only a hint, as the file
/// may grow meanwhile.
const char *read_whole(int fd, size_t expected, std::unique_ptr<char[]> *text, size_t *size)
{
    // One byte more than expected, so that the end is seen without growing.
    size_t capacity = expected + 1, got = 0;
    text->reset(new char[capacity]);
    for (;;) {
        if (got == capacity) {
            if (got > key_file::max_size) return "too large";
            std::unique_ptr<char[]> larger(new char[capacity * 2]);
            memcpy(larger.get(), text->get(), got);
            *text = std::move(larger);
            capacity *= 2;
        }
        size_t wanted = capacity - got;
        ssize_t n = read(fd, text->get() + got, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return strerror(errno);
        if (n == 0) break;
        got += static_cast<size_t>(n);
        // Less than asked for, with all the file had when it was looked
        // at: its end (one read, not two). Short of that, a read cut
        // short by a signal is no end.
        if (static_cast<size_t>(n) < wanted && got >= expected) break;
    }
    *size = got;
    return nullptr;
}

}  // namespace

// ---- parsing ---------------------------------------------------------------

std::optional<key_file> key_file::parse(std::string text, std::string *why)
{
    std::unique_ptr<char[]> copy(new char[text.size()]);
    memcpy(copy.get(), text.data(), text.size());
    return parsed(key_file(std::move(copy), text.size()), why);
}

std::optional<key_file> key_file::parsed(key_file file, std::string *why)
{
    if (file.text_.size() > max_size) {
        if (why) *why = "larger than " + std::to_string(max_size) + " bytes";
        return std::nullopt;
    }
    if (auto error = file.parse_lines()) {
        if (why) *why = std::move(*error);
        return std::nullopt;
    }
    return file;
}

void key_file::unmap::operator()(char *data) const { munmap(data, size); }

/// The bytes a line is looked at for, each searched for once for the whole
/// text: a zero byte ends a line, and a key without brackets needs no
/// closer look.
struct key_file::special_bytes {
    next_byte zero, open, close;
};

std::optional<std::string> key_file::parse_lines()
{
    const char *base = text_.data();
    size_t size = text_.size();
    special_bytes bytes{{text_, '\0'}, {text_, '['}, {text_, ']'}};
    size_t group = no_group;
    std::string error;
    entries_.reserve(size / 32);
    for (size_t pos = 0, number = 1; pos < size; number++) {
        auto newline = static_cast<const char *>(memchr(base + pos, '\n', size - pos));
        size_t end = newline ? newline - base : size;
        size_t next = newline ? end + 1 : size;
        if (newline && end > pos && base[end - 1] == '\r') end--;
        end = bytes.zero.in(pos, end);
        if (!parse_line(pos, end, &group, &bytes, &error)) return "line " + std::to_string(number) + ": " + error;
        pos = next;
    }
    return std::nullopt;
}

bool key_file::parse_line(size_t begin, size_t end, size_t *group, special_bytes *bytes, std::string *error)
{
    while (begin < end && is_blank(text_[begin])) begin++;
    if (begin == end || text_[begin] == '#') return true;
    std::string_view line(text_.data() + begin, end - begin);
    if (line[0] == '[') {
        if (auto name = group_header(line)) return add_group(begin + 1, name->size(), group, error);
    }

    size_t equals = line.find('=');
    size_t key_end = equals == std::string_view::npos ? 0 : equals;
    while (key_end > 0 && is_blank(line[key_end - 1])) key_end--;
    if (key_end == 0) {
        // Appended piece by piece: GCC 12 inlines the insert that a literal
        // + string&& makes and warns of an overlapping memcpy that cannot happen.
        error->assign(1, '"');
        error->append(printable(line)).append("\" is no key=value pair, group or comment");
        return false;
    }
    if (*group == no_group) {
        *error = "a key before the first group";
        return false;
    }
    // A key with no bracket is a plain name, and valid.
    size_t key_stop = begin + key_end;
    bool plain = bytes->open.in(begin, key_stop) == key_stop && bytes->close.in(begin, key_stop) == key_stop;
    if (!plain && !valid_key_name(line.substr(0, key_end))) {
        *error = "invalid key name \"" + printable(line.substr(0, key_end)) + "\"";
        return false;
    }
    size_t value = equals + 1;
    while (value < line.size() && is_blank(line[value])) value++;
    entries_.push_back({static_cast<uint32_t>(*group),
                        {static_cast<uint32_t>(begin), static_cast<uint32_t>(key_end)},
                        {static_cast<uint32_t>(begin + value), static_cast<uint32_t>(line.size() - value)}});
    return true;
}

bool key_file::add_group(size_t begin, size_t size, size_t *group, std::string *error)
{
    std::string_view name(text_.data() + begin, size);
    if (!valid_group_name(name)) {
        *error = "invalid group name \"" + printable(name) + "\"";
        return false;
    }
    auto index = group_index(name);
    if (!index) {
        groups_.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(size)});
        index = static_cast<uint32_t>(groups_.size() - 1);
    }
    *group = *index;
    return true;
}

std::optional<key_file> key_file::load(const std::string &path)
{
    // Non-blocking, so that a FIFO in its place cannot hold start up.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) WARN("%s: %s\n", path.c_str(), strerror(errno));
        return std::nullopt;
    }
    struct stat st;
    const char *problem = nullptr;
    std::optional<key_file> file;
    if (fstat(fd, &st) != 0) {
        problem = strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > max_size) {
        problem = "too large";
    } else if (static_cast<size_t>(st.st_size) >= map_size) {
        // The tools that write these files replace them whole, so a mapped
        // file does not shrink under the reader (which would raise SIGBUS).
        size_t size = static_cast<size_t>(st.st_size);
        void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) problem = strerror(errno);
        else file = key_file(std::unique_ptr<char, unmap>(static_cast<char *>(data), {size}), size);
    } else {
        std::unique_ptr<char[]> text;
        size_t size = 0;
        problem = read_whole(fd, static_cast<size_t>(st.st_size), &text, &size);
        if (!problem) file = key_file(std::move(text), size);
    }
    close(fd);
    if (problem) {
        WARN("%s: %s\n", path.c_str(), problem);
        return std::nullopt;
    }
    std::string why;
    file = parsed(std::move(*file), &why);
    if (!file) WARN("%s refused: %s\n", path.c_str(), why.c_str());
    else TRACE("read %s\n", path.c_str());
    return file;
}

// ---- lookups -----------------------------------------------------------------

std::optional<uint32_t> key_file::group_index(std::string_view group) const
{
    for (size_t i = 0; i < groups_.size(); i++) {
        if (view(groups_[i]) == group) return static_cast<uint32_t>(i);
    }
    return std::nullopt;
}

std::vector<std::string_view> key_file::values_of(std::string_view group,
                                                 const std::vector<std::string> &keys) const
{
    std::vector<std::string_view> values;
    auto g = group_index(group);
    for (size_t i = 0; g && i < entries_.size(); i++) {
        const entry &e = entries_[i];
        if (e.group != *g) continue;
        for (const auto &key : keys) {
            if (e.key.size == key.size() && view(e.key) == key) {
                if (is_last(i)) values.push_back(view(e.value));
                break;
            }
        }
    }
    return values;
}

bool key_file::is_last(size_t index) const
{
    const entry &e = entries_[index];
    for (size_t i = index + 1; i < entries_.size(); i++) {
        if (entries_[i].group == e.group && view(entries_[i].key) == view(e.key)) return false;
    }
    return true;
}

const key_file::entry *key_file::find(std::string_view group, std::string_view key) const
{
    auto g = group_index(group);
    if (!g) return nullptr;
    for (size_t i = entries_.size(); i-- > 0;) {
        const entry &e = entries_[i];
        if (e.group == *g && e.key.size == key.size() && view(e.key) == key) return &e;
    }
    return nullptr;
}

bool key_file::has_group(std::string_view group) const { return group_index(group).has_value(); }

std::vector<std::string_view> key_file::groups() const
{
    std::vector<std::string_view> out;
    for (span g : groups_) out.push_back(view(g));
    return out;
}

std::vector<std::string_view> key_file::keys(std::string_view group) const
{
    std::vector<std::string_view> out;
    auto g = group_index(group);
    for (size_t i = 0; g && i < entries_.size(); i++) {
        std::string_view key = view(entries_[i].key);
        if (entries_[i].group == *g && std::find(out.begin(), out.end(), key) == out.end())
            out.push_back(key);
    }
    return out;
}

std::optional<std::string_view> key_file::value(std::string_view group, std::string_view key) const
{
    const entry *e = find(group, key);
    if (!e) return std::nullopt;
    return view(e->value);
}

std::optional<std::string> key_file::string(std::string_view group, std::string_view key) const
{
    auto raw = value(group, key);
    if (!raw || !is_utf8(*raw)) return std::nullopt;
    std::string out;
    unescape(*raw, &out);
    return out;
}

std::optional<std::vector<std::string>> key_file::string_list(std::string_view group,
                                                              std::string_view key) const
{
    auto raw = value(group, key);
    if (!raw) return std::nullopt;
    return list_of(*raw);
}

std::optional<std::vector<std::string>> key_file::list_of(std::string_view raw)
{
    if (!is_utf8(raw)) return std::nullopt;
    std::vector<std::string> items;
    std::string piece, item;
    auto end_item = [&] {
        if (!unescape(piece, &item)) return false;
        items.push_back(std::move(item));
        piece.clear();
        return true;
    };
    for (size_t i = 0; i < raw.size(); i++) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            // "\;" is a semicolon in the item; other escapes wait for it.
            char escaped = raw[++i];
            if (escaped != ';') piece.push_back('\\');
            piece.push_back(escaped);
        } else if (c == ';') {
            if (!end_item()) return std::nullopt;
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty() && !end_item()) return std::nullopt;
    return items;
}

std::vector<std::string> key_file::string_lists(std::string_view group,
                                                const std::vector<std::string> &keys) const
{
    std::vector<std::string> items;
    for (std::string_view raw : values_of(group, keys)) {
        for (auto &item : list_of(raw).value_or(std::vector<std::string>())) items.push_back(std::move(item));
    }
    return items;
}

std::optional<bool> key_file::boolean(std::string_view group, std::string_view key) const
{
    auto raw = value(group, key);
    if (!raw) return std::nullopt;
    std::string_view word = *raw;
    while (!word.empty() && is_blank(word.back())) word.remove_suffix(1);
    if (word == "true" || word == "1") return true;
    if (word == "false" || word == "0") return false;
    return std::nullopt;
}

std::optional<std::string> key_file::locale_string(std::string_view group, std::string_view key,
                                                   const std::vector<std::string> &languages) const
{
    std::string localized;
    for (const auto &language : languages) {
        localized.assign(key).append("[").append(language).append("]");
        if (auto text = string(group, localized)) return text;
    }
    return string(group, key);
}

}  // namespace vorn::freedesktop
