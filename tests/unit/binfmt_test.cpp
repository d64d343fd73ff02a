// binfmt_misc entries as /proc/sys/fs/binfmt_misc shows them, and matching
// a file against them the way the kernel does.

#include "binary.h"
#include "platform.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using vorn::binfmt_entry;
using vorn::binfmt_matches;
using vorn::parse_binfmt_entry;

namespace {

// An emulator's entry: ELF header of another machine, with a mask.
const char emulator_entry[] =
    "enabled\n"
    "interpreter /usr/libexec/qemu-binfmt/aarch64-binfmt-P\n"
    "flags: POCF\n"
    "offset 0\n"
    "magic 7f454c460201010000000000000000000200b700\n"
    "mask ffffffffffffff00fffffffffffffffffeffffff\n";

const char extension_entry[] =
    "enabled\n"
    "interpreter /usr/bin/mono\n"
    "flags: \n"
    "extension .exe\n";

}  // namespace

TEST(BinfmtEntry, ParsesMagicMaskAndOffset)
{
    auto entry = parse_binfmt_entry(emulator_entry);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->enabled);
    EXPECT_FALSE(entry->by_extension);
    EXPECT_EQ(entry->offset, 0u);
    // Two hex digits make one byte, so the 40 digits of the magic line come out as 20 bytes.
    ASSERT_EQ(entry->magic.size(), 20u);
    // The literal is split after \x7f because a hex escape runs on as long as hex digits follow
    // and would take in the E.
    EXPECT_EQ(entry->magic.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(static_cast<unsigned char>(entry->magic[18]), 0xb7);
    ASSERT_EQ(entry->mask.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(entry->mask[16]), 0xfe);
}

TEST(BinfmtEntry, ParsesExtensionsAndDisabledEntries)
{
    auto entry = parse_binfmt_entry(extension_entry);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->by_extension);
    // The extension shares the magic field and loses its dot on the way; by_extension tells which
    // of the two the field holds.
    EXPECT_EQ(entry->magic, "exe");

    // A disabled entry still parses in full. Flags and mask lines may be absent.
    auto disabled = parse_binfmt_entry("disabled\ninterpreter /x\noffset 2\nmagic 4d5a\n");
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->enabled);
    EXPECT_EQ(disabled->offset, 2u);
}

TEST(BinfmtEntry, RejectsTextsThatAreNoEntry)
{
    for (const char *text : {
             "",                                    // nothing
             "interpreter /x\nmagic 4d5a\n",        // no state line
             "enabled\nmagic 4d5\n",                // odd hex
             "enabled\nmagic 4dzz\n",               // not hex
             "enabled\nmagic 4d5a\nmask ff\n",      // mask shorter than magic
             "enabled\nextension exe\n",            // no dot
             "enabled\ninterpreter /x\n",           // nothing to match
         }) {
        EXPECT_FALSE(parse_binfmt_entry(text)) << text;
    }
}

TEST(BinfmtEntry, MatchesAsTheKernelDoes)
{
    binfmt_entry emulator = *parse_binfmt_entry(emulator_entry);
    // The length must be given: the const char * constructor would stop at the first zero byte and
    // keep 7 of the 20.
    std::string aarch64("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00", 20);
    std::string x86_64 = aarch64;
    x86_64[18] = 0x3e;
    std::string shared_object = aarch64;  // e_type 3: the mask lets 2 and 3 through
    shared_object[16] = 0x03;
    std::string abi_version = aarch64;    // byte 7 is masked out
    abi_version[7] = 0x09;

    // Without a mask the bytes compare as they are. The two zeros are held against bytes 4 and 5
    // of the file, so a four-byte head ends just where the comparison starts.
    binfmt_entry at_offset = *parse_binfmt_entry("enabled\noffset 4\nmagic 0000\n");

    // entry is a reference, so both entries have to outlive the table. The ten-byte head fails at
    // byte 16: the zero read there, masked with fe, is not the 02 of the magic.
    struct {
        const binfmt_entry &entry;
        std::string head;
        const char *path;
        bool matches;
    } cases[] = {
        {emulator, aarch64, "/bin/a", true},
        {emulator, x86_64, "/bin/a", false},
        {emulator, shared_object, "/bin/a", true},
        {emulator, abi_version, "/bin/a", true},
        {emulator, aarch64.substr(0, 10), "/bin/a", false},  // short file: the rest reads as zeros
        {at_offset, "abcd", "/a", true},                      // past the end: zeros match zeros
        {at_offset, "abcdXY", "/a", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(binfmt_matches(c.entry, c.head, c.path), c.matches)
            << "head of " << c.head.size() << " bytes";
    }
}

TEST(BinfmtEntry, MatchesExtensionsByTheLastDot)
{
    // Only what follows the last dot is compared: archive.tar.exe gives exe, setup.exe.bak gives
    // bak, and a bare exe has no dot at all. The head plays no part, so it may be empty.
    binfmt_entry exe = *parse_binfmt_entry(extension_entry);
    EXPECT_TRUE(binfmt_matches(exe, "MZ", "/home/a/setup.exe"));
    EXPECT_TRUE(binfmt_matches(exe, "", "/home/a/archive.tar.exe"));
    EXPECT_FALSE(binfmt_matches(exe, "", "/home/a/setup.EXE"));  // case matters, as in the kernel
    EXPECT_FALSE(binfmt_matches(exe, "", "/home/a/exe"));
    EXPECT_FALSE(binfmt_matches(exe, "", "/home/a/setup.exe.bak"));
}

TEST(BinaryType, WhatTheKernelCanRunWithAnExecuteBit)
{
    temp_dir scratch;
    const std::string &dir = scratch.path();
    // Byte 4 is the ELF class, 2 for 64-bit and 1 for 32-bit. With the 60 zeros added below a file
    // has 67 bytes, more than the 64 of a 64-bit ELF header.
    std::string elf64("\x7f" "ELF\x02\x01\x01", 7), elf32("\x7f" "ELF\x01\x01\x01", 7);
    struct {
        std::string path;
        bool executable;
        DWORD type_or_error;
    } cases[] = {
        {scratch.write("elf64", elf64 + std::string(60, '\0'), 0755), true, SCS_64BIT_BINARY},
        {scratch.write("elf32", elf32 + std::string(60, '\0'), 0700), true, SCS_32BIT_BINARY},
        {scratch.write("script", "#!/bin/sh\nexit 0\n", 0755), true, SCS_POSIX_BINARY},
        {scratch.write("text", "echo no interpreter line\n", 0755), false, ERROR_BAD_EXE_FORMAT},
        {scratch.write("elf-no-x", elf64 + std::string(60, '\0'), 0644), false, ERROR_BAD_EXE_FORMAT},
        {scratch.write("empty", "", 0755), false, ERROR_BAD_EXE_FORMAT},
        {dir, false, ERROR_BAD_EXE_FORMAT},
        {dir + "/missing", false, ERROR_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        std::u16string dos = vorn::unix_to_dos(c.path);
        // 99 is none of the expected types, so a call that succeeds without storing a type fails
        // the check.
        DWORD type = 99;
        // Neighbouring rows expect the same error; clearing it keeps a leftover code from passing
        // for a new one.
        SetLastError(0);
        BOOL result = GetBinaryTypeW(dos.c_str(), &type);
        EXPECT_EQ(result != FALSE, c.executable) << c.path;
        EXPECT_EQ(c.executable ? type : GetLastError(), c.type_or_error) << c.path;
    }
}

// As access(X_OK) but for the mount: the first class that names us decides
// (an owner without u+x may not run it, whatever others may), root needs
// any execute bit.
TEST(BinaryType, TheExecuteBitOfTheFirstClassThatNamesUs)
{
    // Uid 5 owns the file with 0077 and is refused by the owner bits, although group and others
    // have x. Uid 6 in the group with 0007 stops at the group bits in the same way. Uid 0 passes
    // with 0001 alone but not with 0644, which has no x at all.
    struct {
        mode_t mode;
        uid_t owner, uid;
        bool in_group, runs;
    } cases[] = {
        {0700, 5, 5, false, true},  {0077, 5, 5, true, false}, {0070, 5, 6, true, true},
        {0007, 5, 6, true, false},  {0001, 5, 6, false, true}, {0770, 5, 6, false, false},
        {0001, 5, 0, false, true},  {0644, 5, 0, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vorn::execute_bit_applies(c.mode, c.owner, c.uid, c.in_group), c.runs)
            << std::oct << c.mode << " owner " << std::dec << c.owner << " uid " << c.uid;
    }
}
