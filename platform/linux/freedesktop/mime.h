// The MIME type of a file by the shared-mime-info rules, from the mime.cache
// files of the XDG data directories, decided as GIO decides it (what a
// desktop opens the file as): by its kind, then its name's globs, then, when
// the name decides nothing or several types, the magic rules over the first
// bytes of its contents and the text/binary test.
//
// The caches are merged as the standard merges directories: each adds its
// rules to those of the directories after it, the user's first, except that
// <glob-deleteall/> and <magic-deleteall/> in a directory discard what the
// directories after it give that type.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

class mime_cache;

/// One thread at a time: a cache found corrupt on the way is dropped from
/// the database by the question that finds it.
class mime_database {
public:
    /// The database of this process: the caches of data_dirs() (basedir.h)
    /// as they are at its first use, mapped then, and never again.
    static mime_database &system();

    /// The caches DIR/mime/mime.cache of these data directories, the first
    /// the strongest; each is mapped now. One that does not exist is
    /// skipped; one that cannot be read, or is truncated, corrupt or of
    /// another version, is passed over with a warn line on the shell
    /// channel, and so is one found corrupt later, at the first question
    /// that reaches the bad part.
    explicit mime_database(const std::vector<std::string> &data_dirs);

    /// Caches already in memory, the first the strongest, checked as
    /// files are (for tests and fuzzing); the bytes must outlive the
    /// database.
    explicit mime_database(const std::vector<std::span<const unsigned char>> &caches);

    ~mime_database();
    mime_database(mime_database &&) noexcept;
    mime_database &operator=(mime_database &&) noexcept;

    /// The MIME type of a local file by its name, contents and kind, as
    /// g_file_query_info gives its standard content type: a folder is
    /// inode/directory, a device, FIFO or socket inode/chardevice,
    /// inode/blockdevice, inode/fifo or inode/socket, a symbolic link is
    /// followed (inode/symlink when it leads nowhere); an empty regular
    /// file is text/plain; a file that cannot be read is judged by its name
    /// alone. Empty when there is nothing at the path.
    std::string type_of_file(const std::string &path);

    /// The type by a file name alone, as g_content_type_guess(name, NULL, 0)
    /// gives it: the best of the types its globs give (the first of several
    /// that tie), inode/directory for a name that ends in a slash, and
    /// application/octet-stream when no glob matches. Only the part after
    /// the last slash counts.
    std::string type_of_name(std::string_view name);

    /// The type by a name and the first bytes of the contents (as many as
    /// type_of_file reads, head_size()), as g_content_type_guess gives it;
    /// an empty name has no globs.
    std::string type_of_contents(std::string_view name, std::span<const unsigned char> head);

    /// Every type the name's globs give, the strongest first; more than one
    /// leaves the choice to the contents.
    std::vector<std::string> glob_types(std::string_view name);

    /// How many bytes of a file the decision reads: as far as the furthest
    /// magic rule reaches, at most 4096 (4096 without any magic), as GIO
    /// reads.
    size_t head_size();

    /// The type an alias stands for (the type itself when it is none).
    std::string unalias(std::string_view type);

    /// The names that unalias() maps to the type.
    std::vector<std::string> aliases_of(std::string_view type);

    /// The type (unaliased) and every type it is a kind of, most specific
    /// first (the declared parents, breadth first), ending with the
    /// implicit ones: text/plain for text/*, application/octet-stream for
    /// every type that is not inode/*, as g_content_type_is_a decides. No
    /// duplicates.
    std::vector<std::string> broader_types(std::string_view type);

    /// Whether type is supertype or a kind of it, as g_content_type_is_a
    /// decides: through aliases and declared parents, text/* under
    /// text/plain, all but inode/* under application/octet-stream, and any
    /// type of a media under the supertype "media/*".
    bool is_a(std::string_view type, std::string_view supertype);

private:
    struct state;
    std::unique_ptr<state> state_;
};

/// The same questions of mime_database::system().
std::string type_of_file(const std::string &path);
std::string type_of_name(std::string_view name);
std::string unalias(std::string_view type);
std::vector<std::string> aliases_of(std::string_view type);
std::vector<std::string> broader_types(std::string_view type);
bool is_a(std::string_view type, std::string_view supertype);

}  // namespace vorn::freedesktop
