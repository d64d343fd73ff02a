// Images (binary.cpp): what the kernel can run, as judged from a file's
// first bytes and its binfmt_misc formats, and an image's ELF machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vorn {

/// A registered binfmt_misc format, as its entry in
/// /proc/sys/fs/binfmt_misc describes it.
struct binfmt_entry {
    bool enabled = false;
    bool by_extension = false;
    size_t offset = 0;
    std::string magic;      ///< bytes; for an extension, the extension
    std::string mask;       ///< bytes, as long as magic; empty: all bits
};

/// Parses the text of one entry file; nothing for a text that is not one.
std::optional<binfmt_entry> parse_binfmt_entry(std::string_view text);

/// Whether a file's execute bits let `uid` run it, as access(X_OK) judges
/// them apart from the mount: root needs any execute bit; anyone else the
/// one of the first class that names them (owner, the file's group when
/// in_group, others).
bool execute_bit_applies(mode_t mode, uid_t owner, uid_t uid, bool in_group);

/// Whether a file whose first bytes are `head` and whose name is `path`
/// matches the entry, as the kernel matches it.
bool binfmt_matches(const binfmt_entry &entry, std::string_view head, std::string_view path);

/// The ELF machine (e_machine) of an image, or nothing for a file that is
/// not ELF or cannot be read.
std::optional<unsigned> elf_machine(const std::string &path);

}  // namespace vorn
