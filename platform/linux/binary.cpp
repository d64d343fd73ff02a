// Executables: what the kernel can run, judged from the file's first bytes
// as the kernel judges them (ELF, "#!", or a registered binfmt_misc format),
// for a regular file with an execute bit for us. Judged apart from the
// mount: on a noexec one an executable is still one, which exec refuses
// with EACCES, never a document to open.

#include "binary.h"
#include "platform.h"

#include "vorn/debug.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

/// The kernel looks at this many bytes of a file to choose its loader.
constexpr size_t head_size = 256;
constexpr const char binfmt_dir[] = "/proc/sys/fs/binfmt_misc";

/// The first bytes of a file; false with errno set when it cannot be read.
/// Non-blocking, so that a FIFO without a writer cannot hang the caller.
VORN_HOT bool read_head(const std::string &path, size_t size, std::string *head)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    head->assign(size, '\0');
    ssize_t n;
    while ((n = read(fd, head->data(), size)) < 0 && errno == EINTR) {}
    int err = errno;
    close(fd);
    if (n < 0) {
        errno = err;
        return false;
    }
    head->resize(n);
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> from_hex(std::string_view hex)
{
    if (hex.size() % 2) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

/// One "key value" line of an entry; false when it is malformed.
bool parse_binfmt_line(std::string_view line, binfmt_entry *entry)
{
    if (line == "enabled" || line == "disabled") {
        entry->enabled = line == "enabled";
        return true;
    }
    size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view value = space == line.npos ? "" : line.substr(space + 1);
    if (key == "extension") {
        if (value.size() < 2 || value[0] != '.') return false;
        entry->by_extension = true;
        entry->magic = value.substr(1);
    } else if (key == "offset") {
        entry->offset = std::strtoul(std::string(value).c_str(), nullptr, 10);
    } else if (key == "magic" || key == "mask") {
        auto bytes = from_hex(value);
        if (!bytes) return false;
        (key == "magic" ? entry->magic : entry->mask) = *bytes;
    }
    return true;  // interpreter, flags: nothing to judge a file by
}

std::vector<binfmt_entry> read_binfmt_entries()
{
    std::vector<binfmt_entry> entries;
    std::string status;
    if (!read_head(std::string(binfmt_dir) + "/status", 64, &status) ||
        status.rfind("enabled", 0) != 0)
        return entries;  // not mounted, or switched off as a whole
    DIR *dir = opendir(binfmt_dir);
    if (!dir) return entries;
    while (dirent *ent = readdir(dir)) {
        std::string name = ent->d_name;
        if (name[0] == '.' || name == "status" || name == "register") continue;
        std::string text;
        if (!read_head(std::string(binfmt_dir) + "/" + name, 4096, &text)) continue;
        if (auto entry = parse_binfmt_entry(text); entry && entry->enabled)
            entries.push_back(*entry);
    }
    closedir(dir);
    return entries;
}

const std::vector<binfmt_entry> &binfmt_entries()
{
    static std::vector<binfmt_entry> entries;
    static std::once_flag once;
    std::call_once(once, [] { entries = read_binfmt_entries(); });
    return entries;
}

bool is_elf(std::string_view head) { return head.substr(0, 4) == "\x7f" "ELF"; }

/// The binary type of a file by its first bytes, or nothing.
VORN_HOT std::optional<DWORD> binary_type_of(std::string_view head, const std::string &path)
{
    if (is_elf(head) && head.size() > 4) {
        if (head[4] == 1) return SCS_32BIT_BINARY;
        if (head[4] == 2) return SCS_64BIT_BINARY;
        return std::nullopt;
    }
    if (head.substr(0, 2) == "#!") return SCS_POSIX_BINARY;
    for (const binfmt_entry &entry : binfmt_entries()) {
        if (binfmt_matches(entry, head, path)) return SCS_POSIX_BINARY;
    }
    return std::nullopt;
}

/// Whether start's real group, or one of its supplementary groups, is gid.
bool in_file_group(gid_t gid)
{
    if (getgid() == gid) return true;
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? count : 0);
    count = getgroups(static_cast<int>(groups.size()), groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

/// access(X_OK) answers for ACLs too, and costs no more than the mode
/// bits; only where it refuses do the mode bits decide, since it refuses
/// for a noexec mount as well.
VORN_HOT bool may_execute(const std::string &path, const struct stat &st)
{
    if (access(path.c_str(), X_OK) == 0) return true;
    if (errno != EACCES) return false;
    uid_t uid = getuid();
    bool in_group = uid != 0 && st.st_uid != uid && in_file_group(st.st_gid);
    return execute_bit_applies(st.st_mode, st.st_uid, uid, in_group);
}

/// Fails with the Win32 code for errno, keeping FALSE as the result.
BOOL fail_errno(int err)
{
    set_last_error_from_errno(err);
    return FALSE;
}

}  // namespace

std::optional<binfmt_entry> parse_binfmt_entry(std::string_view text)
{
    binfmt_entry entry;
    bool has_state = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == text.npos ? "" : text.substr(end + 1);
        if (line.empty()) continue;
        if (!parse_binfmt_line(line, &entry)) return std::nullopt;
        has_state |= line == "enabled" || line == "disabled";
    }
    if (!has_state || entry.magic.empty()) return std::nullopt;
    if (!entry.mask.empty() && entry.mask.size() != entry.magic.size()) return std::nullopt;
    return entry;
}

bool execute_bit_applies(mode_t mode, uid_t owner, uid_t uid, bool in_group)
{
    if (uid == 0) return mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    // One class applies, the first that names us, as in the kernel.
    if (owner == uid) return mode & S_IXUSR;
    return mode & (in_group ? S_IXGRP : S_IXOTH);
}

bool binfmt_matches(const binfmt_entry &entry, std::string_view head, std::string_view path)
{
    if (entry.by_extension) {
        // As the kernel: what follows the last dot of the name exec is given.
        size_t dot = path.rfind('.');
        return dot != path.npos && path.substr(dot + 1) == entry.magic;
    }
    if (entry.offset + entry.magic.size() > head_size) return false;
    for (size_t i = 0; i < entry.magic.size(); i++) {
        // Bytes past the end of a short file read as zero, as in the kernel's buffer.
        size_t at = entry.offset + i;
        unsigned char byte = at < head.size() ? head[at] : 0;
        unsigned char mask = entry.mask.empty() ? 0xff : entry.mask[i];
        if ((byte ^ static_cast<unsigned char>(entry.magic[i])) & mask) return false;
    }
    return true;
}

std::optional<unsigned> elf_machine(const std::string &path)
{
    std::string head;
    if (!read_head(path, 20, &head) || head.size() < 20 || !is_elf(head)) return std::nullopt;
    auto low = static_cast<unsigned char>(head[18]), high = static_cast<unsigned char>(head[19]);
    if (head[5] == 2) std::swap(low, high);  // big-endian image
    return low | high << 8;
}

}  // namespace vorn

VORN_HOT BOOL WINAPI GetBinaryTypeW(LPCWSTR lpApplicationName, LPDWORD lpBinaryType)
{
    TRACE("%s\n", debugstr_w(lpApplicationName));
    if (!lpApplicationName || !lpBinaryType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path;
    DWORD error;
    if (!vorn::dos_to_unix(lpApplicationName, &path, &error)) {
        SetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (stat(path.c_str(), &st) < 0) return vorn::fail_errno(errno);
    std::string head;
    if (!S_ISREG(st.st_mode) || !vorn::may_execute(path, st)) return vorn::fail_errno(ENOEXEC);
    if (!vorn::read_head(path, vorn::head_size, &head)) return vorn::fail_errno(errno);
    auto type = vorn::binary_type_of(head, path);
    if (!type) return vorn::fail_errno(ENOEXEC);
    *lpBinaryType = *type;
    return TRUE;
}
