// Glob patterns, matched without backtracking beyond the last `*`: every
// element other than `*` matches exactly one byte, so when the rest fails
// after a star, letting that star take one more byte is the only choice
// left to try.

#include "glob_pattern.h"

#include <cctype>
#include <cstring>

namespace vorn::freedesktop {
namespace {

/// A character class of the C locale by its name, as `[:name:]` writes it;
/// nullptr for a name that is none.
int (*class_test(std::string_view name))(int)
{
    // Each test is a function of ours: a table of libc's own would make the
    // loader look up all twelve at every start, whether a class is used or not.
    static const struct {
        const char *name;
        int (*test)(int);
    } classes[] = {
        {"alnum", [](int c) { return isalnum(c); }}, {"alpha", [](int c) { return isalpha(c); }},
        {"blank", [](int c) { return isblank(c); }}, {"cntrl", [](int c) { return iscntrl(c); }},
        {"digit", [](int c) { return isdigit(c); }}, {"graph", [](int c) { return isgraph(c); }},
        {"lower", [](int c) { return islower(c); }}, {"print", [](int c) { return isprint(c); }},
        {"punct", [](int c) { return ispunct(c); }}, {"space", [](int c) { return isspace(c); }},
        {"upper", [](int c) { return isupper(c); }}, {"xdigit", [](int c) { return isxdigit(c); }},
    };
    for (const auto &c : classes)
        if (name == c.name) return c.test;
    return nullptr;
}

/// One element of a set at pattern[*i]: a class (`[:alpha:]`), an
/// equivalence or collating element of one byte (`[=a=]`, `[.a.]`), an
/// escaped byte or a plain one. Advances *i past it; false at the end of
/// the pattern. *test is set for a class, *byte otherwise.
bool set_element(std::string_view pattern, size_t *i, int (**test)(int), unsigned char *byte)
{
    *test = nullptr;
    if (*i >= pattern.size()) return false;
    char c = pattern[*i];
    if (c == '[' && *i + 1 < pattern.size()) {
        char kind = pattern[*i + 1];
        if (kind == ':' || kind == '=' || kind == '.') {
            const char close[] = {kind, ']', 0};
            size_t end = pattern.find(close, *i + 2);
            if (end != std::string_view::npos) {
                std::string_view name = pattern.substr(*i + 2, end - (*i + 2));
                *i = end + 2;
                if (kind == ':') {
                    *test = class_test(name);
                    // An unknown class matches nothing, as fnmatch's.
                    if (!*test) *test = [](int) { return 0; };
                    return true;
                }
                if (name.size() != 1) {
                    *test = [](int) { return 0; };
                    return true;
                }
                *byte = static_cast<unsigned char>(name[0]);
                return true;
            }
        }
    }
    if (c == '\\') {
        if (++*i >= pattern.size()) return false;
        c = pattern[*i];
    }
    *byte = static_cast<unsigned char>(c);
    ++*i;
    return true;
}

/// The set that opens at pattern[open] (a `[`) against byte b. Returns the
/// index after its `]`, or 0 when no complete set opens there; *matches
/// tells whether b is in it.
size_t match_set(std::string_view pattern, size_t open, unsigned char b, bool *matches)
{
    size_t i = open + 1;
    bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate) i++;
    bool found = false;
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) return 0;
        if (pattern[i] == ']' && !first) break;
        int (*test)(int);
        unsigned char low;
        if (!set_element(pattern, &i, &test, &low)) return 0;
        if (test) {
            found |= test(b) != 0;
            continue;
        }
        unsigned char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            i++;
            int (*high_test)(int);
            if (!set_element(pattern, &i, &high_test, &high)) return 0;
            if (high_test) high = 0;  // a class cannot end a range
        }
        found |= low <= b && b <= high;
    }
    *matches = found != negate;
    return i + 1;
}

/// Whether the element at pattern[*p] (not a `*`) matches byte b; advances
/// *p past it. False, with *p at the end, for a trailing backslash.
bool match_one(std::string_view pattern, size_t *p, unsigned char b)
{
    char c = pattern[*p];
    if (c == '?') {
        ++*p;
        return true;
    }
    if (c == '[') {
        bool matches;
        if (size_t next = match_set(pattern, *p, b, &matches)) {
            *p = next;
            return matches;
        }
    } else if (c == '\\') {
        if (++*p >= pattern.size()) return false;
        c = pattern[*p];
    }
    ++*p;
    return static_cast<unsigned char>(c) == b;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0;
    size_t star_p = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        size_t next = p;
        if (p < pattern.size() && match_one(pattern, &next, static_cast<unsigned char>(name[n]))) {
            p = next;
            n++;
            continue;
        }
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        n = ++star_n;
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    return p == pattern.size();
}

}  // namespace vorn::freedesktop
