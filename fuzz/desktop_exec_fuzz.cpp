// The Exec-line parser and expander. Any line, entry and targets: a line
// parsed ok expands to a command for each target a %f or %u takes (one
// otherwise), each starting with the program the parse found, and no
// argument holds a byte that exec(2) would cut it at; a refused line
// expands to its own error. And any argument list quoted by the Exec rules
// comes back whole, as one command.

#include "freedesktop/desktop_exec.h"
#include "fuzz_input.h"

using namespace vorn::freedesktop;

namespace {

/// An argument in double quotes, with what the rules escape escaped.
std::string quote(const std::string &arg)
{
    std::string out = "\"";
    for (char ch : arg) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out.push_back('\\');
        if (ch == '%') out.push_back('%');
        out.push_back(ch);
    }
    return out + "\"";
}

void check_quoted_arguments(const std::vector<std::string> &args)
{
    std::string exec;
    for (const auto &arg : args) exec += (exec.empty() ? "" : " ") + quote(arg);
    // No targets: a line without file codes would take one at its end.
    exec_line line = exec_line::parse(exec);
    FUZZ_CHECK(line.ok() && line.program() == args[0]);
    exec_result result = line.expand({}, {});
    FUZZ_CHECK(result.status == exec_status::ok);
    FUZZ_CHECK(result.commands.size() == 1 && result.commands[0] == args);
}

/// Whether each target gets a command of its own: a %f or %u, or no file
/// code at all (the line then takes its targets as %f).
bool takes_one(const std::string &exec)
{
    bool list = false;
    for (size_t i = 0; i + 1 < exec.size(); i++) {
        if (exec[i] != '%') continue;
        if (exec[i + 1] == 'f' || exec[i + 1] == 'u') return true;
        list |= exec[i + 1] == 'F' || exec[i + 1] == 'U';
        i++;  // %% and other codes
    }
    return !list;
}

void check_any_line(const std::vector<std::string> &fields, bool file_urls)
{
    const std::string &exec = fields[0];
    exec_fields entry{fields.size() > 1 ? fields[1] : "", fields.size() > 2 ? fields[2] : "",
                      fields.size() > 3 ? fields[3] : "", file_urls};
    std::vector<exec_target> targets;
    for (size_t i = 4; i < fields.size() && i < 12; i++) {
        bool url = !fields[i].empty() && fields[i][0] & 1;
        targets.push_back({fields[i].empty() ? fields[i] : fields[i].substr(1), url});
    }
    exec_line line = exec_line::parse(exec);
    FUZZ_CHECK(line.ok() == line.error().empty());
    exec_result result = line.expand(entry, targets);
    if (!line.ok()) {
        FUZZ_CHECK(line.program().empty());
        FUZZ_CHECK(result.status == exec_status::malformed && result.detail == line.error());
    }
    if (result.status != exec_status::ok) {
        FUZZ_CHECK(!result.detail.empty() && result.commands.empty());
        return;
    }
    size_t expected = takes_one(exec) && targets.size() > 1 ? targets.size() : 1;
    FUZZ_CHECK(result.commands.size() == expected);
    for (const auto &command : result.commands) {
        FUZZ_CHECK(!command.empty() && command.front() == line.program());
        for (const auto &arg : command) FUZZ_CHECK(arg.find('\0') == arg.npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // Fields are cut at 0x01, so that a zero byte can stand in them.
    std::vector<std::string> fields = fuzz::split_bytes(data + 1, size - 1, '\x01');
    if (data[0] & 1) {
        std::vector<std::string> args;
        for (auto &field : fields)
            if (field.find('\0') == field.npos) args.push_back(field);
        if (!args.empty()) check_quoted_arguments(args);
    } else {
        for (auto &field : fields)
            if (field.find('\0') != field.npos) return 0;  // no desktop file holds one
        check_any_line(fields, data[0] & 2);
    }
    return 0;
}
