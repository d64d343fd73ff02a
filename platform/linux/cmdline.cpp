// Command lines: the one place that splits a Windows command line back
// into its arguments, by the rules a child started with it applies.

#include "platform.h"

namespace vorn {
namespace {

bool is_blank(WCHAR ch) { return ch == ' ' || ch == '\t'; }

/// Reads a run of backslashes at *p and what it means before the next
/// character: 2n backslashes and a quote are n backslashes and a quote
/// that is still to be interpreted; 2n+1 are n and a literal quote. Before
/// anything else every backslash is literal.
VORN_HOT void take_backslashes(const WCHAR **p, std::u16string *arg)
{
    size_t count = 0;
    while (**p == '\\') (*p)++, count++;
    if (**p != '"') {
        arg->append(count, u'\\');
        return;
    }
    arg->append(count / 2, u'\\');
    if (count % 2) {
        arg->push_back(u'"');
        (*p)++;
    }
}

/// Reads one argument from *p (which stands on its first character) up to
/// the blank that ends it or the end of the line.
VORN_HOT std::u16string take_argument(const WCHAR **p)
{
    std::u16string arg;
    bool quoted = false;
    while (**p && (quoted || !is_blank(**p))) {
        if (**p == '\\') {
            take_backslashes(p, &arg);
            continue;
        }
        if (**p != '"') {
            arg.push_back(*(*p)++);
        } else if (quoted && (*p)[1] == '"') {
            // Inside quotes, "" is one literal quote, and quoting goes on.
            arg.push_back(u'"');
            *p += 2;
        } else {
            quoted = !quoted;
            (*p)++;
        }
    }
    return arg;
}

}  // namespace

VORN_HOT std::vector<std::u16string> split_command_line(const WCHAR *command_line)
{
    std::vector<std::u16string> args;
    const WCHAR *p = command_line;
    for (;;) {
        while (is_blank(*p)) p++;
        if (!*p) return args;
        args.push_back(take_argument(&p));
    }
}

}  // namespace vorn
