// Exec lines. The line is split into words once, undoing the quoting,
// with field codes kept as pieces of their own; each command is then built
// from the words. Splitting before expanding means that a file name is
// always one whole argument, whatever characters it holds.

#include "desktop_exec.h"

#include <optional>

namespace vorn::freedesktop {
namespace {

using word = exec_word;

constexpr std::string_view field_codes = "fFuUick";
constexpr std::string_view deprecated_codes = "dDnNvm";
constexpr std::string_view quote_escapable = "\"`$\\";

exec_result failure(exec_status status, std::string detail)
{
    return {status, std::move(detail), {}};
}

void add_text(word *w, char ch)
{
    if (w->pieces.empty() || w->pieces.back().code) w->pieces.push_back({});
    w->pieces.back().text.push_back(ch);
}

/// The field code after a '%' at line[i]; advances i past it. An error
/// text when it is not one.
std::optional<std::string> read_field_code(std::string_view line, size_t *i, bool quoted,
                                           word *w)
{
    if (*i + 1 >= line.size()) return "a lone % at the end of the line";
    char code = line[++*i];
    if (code == '%') {
        add_text(w, '%');
    } else if (quoted) {
        return std::string("field code %") + code + " inside a quoted argument";
    } else if (field_codes.find(code) != std::string_view::npos) {
        w->pieces.push_back({{}, code});
    } else if (deprecated_codes.find(code) == std::string_view::npos) {
        return std::string("unknown field code %") + code;
    }
    return std::nullopt;
}

/// Ends the current word. A word of deprecated field codes alone stands
/// for nothing and is dropped, so that the program is the first real word.
void keep_word(std::optional<word> *current, std::vector<word> *words)
{
    if (*current && ((*current)->quoted || !(*current)->pieces.empty()))
        words->push_back(std::move(**current));
    current->reset();
}

/// Splits the line into words: separated by blanks, quoted in double
/// quotes, where a backslash escapes " ` $ and itself.
std::optional<std::string> split_words(std::string_view line, std::vector<word> *words)
{
    std::optional<word> current;
    bool in_quote = false;
    for (size_t i = 0; i < line.size(); i++) {
        char ch = line[i];
        if (!in_quote && (ch == ' ' || ch == '\t' || ch == '\n')) {
            keep_word(&current, words);
            current.reset();
            continue;
        }
        if (!current) current.emplace();
        if (ch == '"') {
            in_quote = !in_quote;
            current->quoted = true;
        } else if (in_quote && ch == '\\' && i + 1 < line.size() &&
                   quote_escapable.find(line[i + 1]) != std::string_view::npos) {
            add_text(&*current, line[++i]);
        } else if (ch == '%') {
            if (auto error = read_field_code(line, &i, in_quote, &*current)) return error;
        } else {
            add_text(&*current, ch);
        }
    }
    if (in_quote) return "an unterminated quote";
    keep_word(&current, words);
    if (words->empty()) return "no program";
    return std::nullopt;
}

bool is_alone(const word &w, char code)
{
    return w.pieces.size() == 1 && w.pieces[0].code == code;
}

/// %F, %U and %i stand for several arguments, so they must stand alone.
std::optional<std::string> check_list_codes(const std::vector<word> &words)
{
    for (const auto &w : words) {
        for (const auto &p : w.pieces) {
            if ((p.code == 'F' || p.code == 'U' || p.code == 'i') && !is_alone(w, p.code))
                return std::string("field code %") + p.code + " not an argument of its own";
        }
    }
    // The program is never made of what is opened.
    for (const auto &p : words.front().pieces) {
        if (p.code) return std::string("field code %") + p.code + " in the program";
    }
    return std::nullopt;
}

int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool percent_decode(std::string_view text, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        // A Unix name cannot hold a zero byte: "%00" would cut it short.
        if (high < 0 || low < 0 || (high | low) == 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

/// The value of a target for %f/%F (a local path) or %u/%U (a path or a
/// URL, or for a local file its file: URL where file_urls asks for one);
/// nullopt when a local path is needed and the target has none.
std::optional<std::string> target_value(const exec_target &target, bool local, bool file_urls)
{
    std::string path = target.value;
    if (target.is_url && !local_path_of_url(target.value, &path)) {
        if (local) return std::nullopt;
        return target.value;
    }
    // The path has no room for a fragment: a URL code gets the URL as
    // given, fragment and all, as GIO passes it.
    if (!local && target.is_url && target.value.find('#') != std::string::npos) return target.value;
    if (!local && file_urls) return file_url_of(path);
    return path;
}

/// The icon as %i gives it: a themed name (not an absolute path) loses a
/// ".png", ".svg" or ".xpm" suffix, a common mistake in entries that GIO
/// works around: the theme is asked for the name alone.
std::string icon_argument(const std::string &icon)
{
    if (icon.starts_with('/')) return icon;
    for (std::string_view suffix : {".png", ".svg", ".xpm"}) {
        if (icon.ends_with(suffix)) return icon.substr(0, icon.size() - suffix.size());
    }
    return icon;
}

/// Everything one command needs: its targets, and where a target could
/// not be given as a local file.
struct command_context {
    const exec_fields &fields;
    std::vector<const exec_target *> targets;
    std::string missing_local;  ///< the URL that %f or %F could not take
};

void append_list(command_context *ctx, bool local, std::vector<std::string> *argv)
{
    for (const exec_target *t : ctx->targets) {
        auto value = target_value(*t, local, ctx->fields.file_urls);
        if (!value) ctx->missing_local = t->value;
        else argv->push_back(*value);
    }
}

std::string single_value(command_context *ctx, char code)
{
    switch (code) {
    case 'c': return ctx->fields.name;
    case 'k': return ctx->fields.location;
    default: break;
    }
    if (ctx->targets.empty()) return {};
    auto value = target_value(*ctx->targets.front(), code == 'f', ctx->fields.file_urls);
    if (!value) ctx->missing_local = ctx->targets.front()->value;
    return value.value_or(std::string());
}

void append_word(command_context *ctx, const word &w, std::vector<std::string> *argv)
{
    if (is_alone(w, 'F') || is_alone(w, 'U')) return append_list(ctx, is_alone(w, 'F'), argv);
    if (is_alone(w, 'i')) {
        if (!ctx->fields.icon.empty()) argv->insert(argv->end(), {"--icon", icon_argument(ctx->fields.icon)});
        return;
    }
    std::string arg;
    bool literal = w.quoted;
    for (const auto &p : w.pieces) {
        if (!p.code) literal = true;
        arg += p.code ? single_value(ctx, p.code) : p.text;
    }
    // A word of field codes alone that stand for nothing is no argument.
    if (literal || !arg.empty()) argv->push_back(std::move(arg));
}

bool has_code(const std::vector<word> &words, std::string_view codes)
{
    for (const auto &w : words) {
        for (const auto &p : w.pieces) {
            if (p.code && codes.find(p.code) != std::string_view::npos) return true;
        }
    }
    return false;
}

}  // namespace

bool local_path_of_url(const std::string &url, std::string *path)
{
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); i++) {
        char ch = url[i];
        if ((ch >= 'A' && ch <= 'Z' ? ch + 32 : ch) != scheme[i]) return false;
    }
    std::string_view rest = std::string_view(url).substr(scheme.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return false;
    // A fragment names a part of the file, never a part of its name, which
    // holds a "#" only as %23.
    std::string_view name = rest.substr(slash);
    return percent_decode(name.substr(0, name.find('#')), path);
}

std::string file_url_of(std::string_view path)
{
    constexpr std::string_view plain = "!$&'()*+,-./:=@_~";
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || plain.find(c) != std::string_view::npos) {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(hex[byte >> 4]);
            url.push_back(hex[byte & 15]);
        }
    }
    return url;
}

exec_line exec_line::parse(std::string_view exec)
{
    exec_line line;
    std::optional<std::string> error = split_words(exec, &line.words_);
    if (!error) error = check_list_codes(line.words_);
    if (error) {
        line.words_.clear();
        line.error_ = std::move(*error);
        return line;
    }
    if (!has_code(line.words_, "fFuU")) line.words_.push_back({{{{}, 'f'}}, false});
    line.one_target_each_ = has_code(line.words_, "fu");
    // The program has no field code (check_list_codes): its text alone.
    for (const auto &p : line.words_.front().pieces) line.program_ += p.text;
    line.error_.clear();
    return line;
}

bool exec_line::uses(char code) const { return has_code(words_, std::string_view(&code, 1)); }

exec_result exec_line::expand(const exec_fields &fields, const std::vector<exec_target> &targets) const
{
    if (!ok()) return failure(exec_status::malformed, error_);
    // %f and %u take one target: one command for each (or one without any).
    std::vector<std::vector<const exec_target *>> groups;
    if (one_target_each_ && targets.size() > 1) {
        for (const auto &t : targets) groups.push_back({&t});
    } else {
        groups.emplace_back();
        for (const auto &t : targets) groups.back().push_back(&t);
    }

    exec_result result;
    for (auto &group : groups) {
        command_context ctx{fields, group, {}};
        std::vector<std::string> argv;
        for (const auto &w : words_) append_word(&ctx, w, &argv);
        if (!ctx.missing_local.empty())
            return failure(exec_status::needs_local_file, ctx.missing_local + " is not a local file");
        result.commands.push_back(std::move(argv));
    }
    return result;
}

}  // namespace vorn::freedesktop
