// Wildcards of a directory search, with the rules a Windows search mask
// follows: "*" any run of characters, "?" one character (or none at the
// end of the name or before a dot), a dot before a wildcard or at the end
// a dot or the end of the name (so "name.*" matches "name"), and "*"
// before a dot stops at the name's last dot. Case counts, as it does in
// the host's file names.

#include "platform.h"

namespace vorn {
namespace {

enum class token_kind { literal, star, star_to_last_dot, any_one, dot_or_end };

struct token {
    token_kind kind;
    char16_t ch;  ///< for a literal
};

bool is_wildcard(char16_t ch) { return ch == '*' || ch == '?'; }

std::vector<token> tokenize(std::u16string_view mask)
{
    std::vector<token> tokens;
    tokens.reserve(mask.size());
    for (size_t i = 0; i < mask.size(); i++) {
        char16_t ch = mask[i], next = i + 1 < mask.size() ? mask[i + 1] : 0;
        if (ch == '?') tokens.push_back({token_kind::any_one, 0});
        else if (ch == '*') tokens.push_back({next == '.' ? token_kind::star_to_last_dot : token_kind::star, 0});
        else if (ch == '.' && (is_wildcard(next) || !next)) tokens.push_back({token_kind::dot_or_end, 0});
        else tokens.push_back({token_kind::literal, ch});
    }
    return tokens;
}

/// The positions of the name reachable after one more token, from the
/// positions reachable before it (a set over 0..size).
void step(const token &t, std::u16string_view name, size_t last_dot, const std::vector<char> &from,
          std::vector<char> *to)
{
    const size_t n = name.size();
    std::fill(to->begin(), to->end(), 0);
    for (size_t j = 0; j <= n; j++) {
        if (!from[j]) continue;
        switch (t.kind) {
        case token_kind::literal:
            if (j < n && name[j] == t.ch) (*to)[j + 1] = 1;
            break;
        case token_kind::star:
            std::fill(to->begin() + j, to->end(), 1);
            return;
        case token_kind::star_to_last_dot: {
            // Any run that does not swallow the last dot of the name.
            size_t limit = last_dot != name.npos && j <= last_dot ? last_dot : n;
            std::fill(to->begin() + j, to->begin() + limit + 1, 1);
            break;
        }
        case token_kind::any_one:
            if (j < n && name[j] != '.') (*to)[j + 1] = 1;
            else (*to)[j] = 1;
            break;
        case token_kind::dot_or_end:
            if (j < n && name[j] == '.') (*to)[j + 1] = 1;
            else if (j == n) (*to)[j] = 1;
            break;
        }
    }
}

}  // namespace

bool wildcard_match(std::u16string_view mask, std::u16string_view name)
{
    std::vector<char> reach(name.size() + 1, 0), next(name.size() + 1, 0);
    reach[0] = 1;
    const size_t last_dot = name.rfind(u'.');
    for (const token &t : tokenize(mask)) {
        step(t, name, last_dot, reach, &next);
        reach.swap(next);
    }
    return reach[name.size()];
}

std::u16string_view wildcard_prefix(std::u16string_view mask)
{
    auto tokens = tokenize(mask);
    size_t i = 0;
    while (i < tokens.size() && tokens[i].kind == token_kind::literal) i++;
    return mask.substr(0, i);
}

}  // namespace vorn
