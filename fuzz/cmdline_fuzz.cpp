// build_command_line, then the platform's splitter: whatever the arguments,
// a child must get back exactly the ones it was given, behind the quoted
// program name that the launch puts in front.

#include "fuzz_input.h"
#include "platform.h"
#include "start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::u16string> args = fuzz::split_wide(data, size);
    if (size == 0) args.clear();
    std::vector<WCHAR *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    WCHAR *line = build_command_line(argv.data());
    FUZZ_CHECK(line);
    FUZZ_CHECK(vorn::split_command_line(line) == args);

    std::u16string child = u"\"Z:\\dir\\prog\" " + std::u16string(line);
    std::vector<std::u16string> expected = {u"Z:\\dir\\prog"};
    expected.insert(expected.end(), args.begin(), args.end());
    FUZZ_CHECK(vorn::split_command_line(child.c_str()) == expected);
    free(line);
    return 0;
}
