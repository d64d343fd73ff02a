// The VORNDEBUG parser and the flags query, against a plain model of the
// configuration rules: the option table holds exactly the model's options,
// sorted and without duplicates, and every channel gets the model's flags.

#include "debug_testing.h"
#include "fuzz_input.h"

#include <cstring>
#include <map>

namespace {

struct model {
    unsigned char default_flags = 0x03;
    std::map<std::string, unsigned char> options;  // ordered as strcmp orders
};

const char *const class_names[] = {"fixme", "err", "warn", "trace"};

/// One item, as the configuration rules read it.
void apply_item(model *m, const std::string &item)
{
    unsigned char set = 0, clear = 0;
    size_t sign = item.find_first_of("+-");
    std::string name = item;
    if (sign != item.npos) {
        unsigned char bits = 0xff;
        if (sign > 0) {
            bits = 0;
            for (int i = 0; i < 4; i++)
                if (item.compare(0, sign, class_names[i]) == 0) bits = 1 << i;
            if (!bits) return;
        }
        (item[sign] == '+' ? set : clear) = bits;
        name = item.substr(sign + 1);
    } else {
        set = 0xff;
    }
    if (name.empty()) return;
    if (name == "all") {
        m->default_flags = (m->default_flags & ~clear) | set;
    } else if (name.size() <= 14) {
        auto found = m->options.find(name);
        unsigned char base = found != m->options.end() ? found->second : m->default_flags;
        m->options[name] = (base & ~clear) | set;
    }
}

model parse(const std::string &value)
{
    model m;
    for (const std::string &item : fuzz::split_bytes(reinterpret_cast<const uint8_t *>(value.data()),
                                                     value.size(), ','))
        apply_item(&m, item);
    return m;
}

__vorn_debug_channel channel_named(const std::string &name)
{
    __vorn_debug_channel channel = {0xff, {}};
    memcpy(channel.name, name.c_str(), std::min<size_t>(name.size(), 14));
    return channel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string value(reinterpret_cast<const char *>(data), size);
    value = value.substr(0, value.find('\0'));
    setenv("VORNDEBUG", value.c_str(), 1);
    vorn_debug_reset_config();
    model expected = parse(value);

    // The first query reads the configuration.
    __vorn_debug_channel unnamed = channel_named("\x01unnamed");
    unsigned char got = __vorn_dbg_get_channel_flags(&unnamed);
    bool unnamed_has_option = expected.options.count(unnamed.name);
    if (!unnamed_has_option) {
        FUZZ_CHECK(got == expected.default_flags);
        FUZZ_CHECK(unnamed.flags == expected.default_flags);  // cached in the channel
    }
    FUZZ_CHECK(vorn_debug_default_flags() == expected.default_flags);

    FUZZ_CHECK(vorn_debug_option_count() == static_cast<int>(expected.options.size()));
    FUZZ_CHECK(vorn_debug_option_count() <= vorn_debug_option_capacity());
    int i = 0;
    for (const auto &[name, flags] : expected.options) {
        const __vorn_debug_channel *entry = vorn_debug_option(i++);
        FUZZ_CHECK(name == entry->name && entry->flags == flags);
        __vorn_debug_channel channel = channel_named(name);
        FUZZ_CHECK(__vorn_dbg_get_channel_flags(&channel) == flags);
        FUZZ_CHECK(channel.flags == 0xff);  // looked up again at every call
    }
    return 0;
}
