// Which applications open a MIME type, and which one of them by default:
// the two suggested algorithms of the freedesktop standard
// "Association between MIME types and applications" over the
// mimeapps.list files, each applications directory's mimeinfo.cache (or
// its entries' MimeType= keys where it has none) and the desktop entries.
// The association algorithm as written; the default one as the desktops
// (GIO, KDE, xdg-mime) apply it, which users' lists are written for: they
// do not "verify that it is associated with the type", as the standard
// asks, but use a default that is installed as it stands.
#pragma once

#include "desktop_entry.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

/// What the associations need of the MIME database.
struct type_hierarchy {
    virtual ~type_hierarchy() = default;
    /// The type an alias stands for; any other type as it is.
    virtual std::string unalias(std::string_view type) const = 0;
    /// The type and every type it is a kind of, most specific first,
    /// ending with text/plain (for text/*) and application/octet-stream.
    virtual std::vector<std::string> broader_types(std::string_view type) const = 0;
    /// The aliases of a type: the names that unalias() maps to it.
    virtual std::vector<std::string> aliases_of(std::string_view type) const = 0;
};

/// The associations as the environment names them, for one lookup. The
/// levels, highest precedence first: $XDG_CONFIG_HOME, each of
/// $XDG_CONFIG_DIRS, then applications/ below $XDG_DATA_HOME and each of
/// $XDG_DATA_DIRS. Each level may have a mimeapps.list, and before it a
/// $desktop-mimeapps.list for each desktop of $XDG_CURRENT_DESKTOP (lower
/// case, in order), whose [Default Applications] alone count; the data
/// levels hold desktop entries as well. Every file is read when it is
/// first needed, and once.
class associations {
public:
    explicit associations(const type_hierarchy &types);
    ~associations();
    associations(const associations &) = delete;
    associations &operator=(const associations &) = delete;

    /// An application's entry by its desktop-file id: the file of the
    /// first applications directory that holds one that can run (it reads
    /// as an application that is installed), as the desktops choose it.
    /// Null when there is none, or when the first file of the id is Hidden
    /// (deleted: the entries below it do not count either); *why then says
    /// why the first file cannot serve (see desktop_entry::installed(); an
    /// id without a file, or whose file is no application, is
    /// status::no_handler). An id is a file name ending in ".desktop",
    /// with no "/".
    const desktop_entry *entry(std::string_view id, status *why = nullptr);

    /// The ids associated with a type, most preferred first, by the
    /// algorithm as written: level after level, that level's Added
    /// Associations, then its Removed Associations into the blacklist, then
    /// the entries of that level's directory that list the type, then all
    /// that directory's ids into the blacklist; none taken twice, none from
    /// the blacklist. Keys that are aliases of the type count for it; the
    /// broader types do not.
    std::vector<std::string> associated(std::string_view type);

    /// Offered each candidate id in turn, says whether it serves (that its
    /// entry loads, is installed and can take what is to be opened); the
    /// choice goes on past an id it refuses.
    using chooser = std::function<bool(const std::string &id)>;

    /// The default application for a type, for the type and then each
    /// broader type (broader_types()): each level's [Default Applications]
    /// list (its desktop-specific lists first), each id whether or not its
    /// entry lists the type; then the associated applications, most
    /// preferred first. The first id that take accepts, or empty.
    std::string default_for(std::string_view type, const chooser &take);

    /// The same for that type alone: a URL scheme (x-scheme-handler/...)
    /// is no file type, and has no broader one.
    std::string default_for_exactly(std::string_view type, const chooser &take);

private:
    struct list_file;
    struct apps_dir;
    struct level;

    std::string default_of(const std::vector<std::string> &names, const chooser &take);
    /// Calls take(id) for each associated id in order until it returns true.
    bool each_associated(const std::vector<std::string> &names, const std::function<bool(const std::string &)> &take);
    /// Whether a directory of a level above this one has a file of the id:
    /// the id is that directory's, and what lower levels say of it does not
    /// count.
    bool shadowed(const std::string &id, size_t level);
    const key_file *read(list_file &list);
    apps_dir &indexed(size_t dir);
    std::vector<std::string> dir_ids(size_t dir, const std::vector<std::string> &names);
    bool dir_has(size_t dir, const std::string &id);
    /// The type and its aliases: the keys it may be recorded under.
    std::vector<std::string> names_of(std::string_view type) const;

    const type_hierarchy &types_;
    std::vector<level> levels_;
    std::vector<apps_dir> dirs_;
    struct resolved {
        std::optional<desktop_entry> entry;
        status why;  ///< when there is no entry
    };
    std::map<std::string, resolved, std::less<>> entries_;
};

}  // namespace vorn::freedesktop
