// The mime-apps algorithms. The blacklist of the association algorithm
// holds every id of every directory already visited; rather than list
// those directories, an id is looked up in them when it comes up as a
// candidate, which gives the same answer for the few ids a lookup meets.
// A default that a mimeapps.list names is used as it stands, so the usual
// open reads no mimeinfo.cache at all, however large.

#include "associations.h"

#include "basedir.h"
#include "vorn/debug.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {

struct associations::list_file {
    std::string path;
    bool read = false;
    std::optional<key_file> file;
};

/// An applications directory: its mimeinfo.cache, or where it has none
/// (or one that is refused) what its entries' MimeType= keys say.
struct associations::apps_dir {
    std::string path;
    bool indexed = false;
    std::optional<key_file> cache;
    std::map<std::string, std::vector<std::string>, std::less<>> types;  ///< without a cache
    std::set<std::string, std::less<>> ids;                             ///< without a cache
};

struct associations::level {
    std::vector<list_file> desktop_lists;  ///< $desktop-mimeapps.list, in the desktops' order
    list_file list;                        ///< mimeapps.list
    std::optional<size_t> dir;             ///< its applications directory, in dirs_
};

namespace {

constexpr std::string_view defaults_group = "Default Applications";
constexpr std::string_view added_group = "Added Associations";
constexpr std::string_view removed_group = "Removed Associations";
constexpr std::string_view cache_group = "MIME Cache";
constexpr std::string_view suffix = ".desktop";

/// The desktops named by XDG_CURRENT_DESKTOP, in ASCII lower case.
std::vector<std::string> current_desktops()
{
    std::vector<std::string> desktops;
    const char *value = getenv("XDG_CURRENT_DESKTOP");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string name(rest.substr(0, colon));
        for (char &c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (!name.empty()) desktops.push_back(std::move(name));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return desktops;
}

bool is_desktop_id(std::string_view id)
{
    return id.size() > suffix.size() && id.ends_with(suffix) && id.find('/') == std::string_view::npos;
}

bool contains(const std::vector<std::string> &list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

/// Whether a directory is one the scan has not been in yet; a link back up
/// the tree would otherwise be walked again at every depth.
bool first_visit(const std::string &dir, std::vector<std::pair<dev_t, ino_t>> *visited)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(visited->begin(), visited->end(), id) != visited->end()) return false;
    visited->push_back(id);
    return true;
}

/// The entries below dir, and the types each lists, as mimeinfo.cache
/// would have recorded them; prefix is the ids' vendor part ("vendor-").
void scan_entries(const std::string &dir, const std::string &prefix,
                  std::vector<std::pair<dev_t, ino_t>> *visited,
                  std::vector<std::pair<std::string, std::string>> *found)
{
    if (!first_visit(dir, visited)) return;
    DIR *listing = opendir(dir.c_str());
    if (!listing) return;
    while (dirent *e = readdir(listing)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scan_entries(path, prefix + name + "-", visited, found);
        } else if (is_desktop_id(name)) {
            found->push_back({prefix + name, path});
        }
    }
    closedir(listing);
}

}  // namespace

associations::associations(const type_hierarchy &types) : types_(types)
{
    auto desktops = current_desktops();
    auto add_level = [&](const std::string &dir, std::optional<size_t> apps) {
        level l;
        for (const auto &desktop : desktops) {
            l.desktop_lists.emplace_back();
            l.desktop_lists.back().path = dir + "/" + desktop + "-mimeapps.list";
        }
        l.list.path = dir + "/mimeapps.list";
        l.dir = apps;
        levels_.push_back(std::move(l));
    };
    for (const auto &dir : config_dirs()) add_level(dir, std::nullopt);
    for (const auto &dir : application_dirs()) {
        dirs_.emplace_back();
        dirs_.back().path = dir;
        add_level(dir, dirs_.size() - 1);
    }
}

associations::~associations() = default;

const key_file *associations::read(list_file &list)
{
    if (!list.read) {
        list.read = true;
        list.file = key_file::load(list.path);
    }
    return list.file ? &*list.file : nullptr;
}

associations::apps_dir &associations::indexed(size_t index)
{
    apps_dir &dir = dirs_[index];
    if (dir.indexed) return dir;
    dir.indexed = true;
    dir.cache = key_file::load(dir.path + "/mimeinfo.cache");
    if (dir.cache) return dir;
    // No cache: the entries themselves, in the order of their ids.
    std::vector<std::pair<dev_t, ino_t>> visited;
    std::vector<std::pair<std::string, std::string>> found;
    scan_entries(dir.path, "", &visited, &found);
    std::sort(found.begin(), found.end());
    for (const auto &[id, path] : found) {
        if (!dir.ids.insert(id).second) continue;  // a-b.desktop and a/b.desktop: the first
        auto file = key_file::load(path);
        if (!file) continue;
        for (auto &type : file->string_list("Desktop Entry", "MimeType").value_or(std::vector<std::string>()))
            if (!type.empty()) dir.types[type].push_back(id);
    }
    TRACE("%s has no mimeinfo.cache: %zu entries read for their types\n", dir.path.c_str(), dir.ids.size());
    return dir;
}

std::vector<std::string> associations::dir_ids(size_t index, const std::vector<std::string> &names)
{
    apps_dir &dir = indexed(index);
    if (dir.cache) return dir.cache->string_lists(cache_group, names);
    std::vector<std::string> ids;
    for (const auto &name : names) {
        auto it = dir.types.find(name);
        if (it != dir.types.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
    }
    return ids;
}

bool associations::dir_has(size_t index, const std::string &id)
{
    apps_dir &dir = indexed(index);
    if (!dir.cache) return dir.ids.count(id) != 0;
    return !find_desktop_file(dir.path, id).empty();
}

bool associations::shadowed(const std::string &id, size_t level)
{
    for (size_t i = 0; i < level; i++) {
        if (levels_[i].dir && dir_has(*levels_[i].dir, id)) return true;
    }
    return false;
}

std::vector<std::string> associations::names_of(std::string_view type) const
{
    std::vector<std::string> names = {std::string(type)};
    for (auto &alias : types_.aliases_of(type)) {
        if (!contains(names, alias)) names.push_back(std::move(alias));
    }
    return names;
}

const desktop_entry *associations::entry(std::string_view id, status *why)
{
    auto known = entries_.find(id);
    if (known == entries_.end()) {
        resolved r{std::nullopt, status::no_handler};
        bool first = true;
        for (size_t i = 0; i < dirs_.size() && is_desktop_id(id) && !r.entry; i++) {
            std::string path = find_desktop_file(dirs_[i].path, id);
            if (path.empty()) continue;
            auto found = desktop_entry::read(path, std::string(id));
            if (found && found->hidden()) {
                TRACE("%s is hidden: %.*s is deleted\n", path.c_str(), static_cast<int>(id.size()), id.data());
                break;
            }
            // One that cannot run gives way to the next of its id.
            if (found && first) r.why = found->installed();
            if (found && found->installed() == status::ok) r.entry = std::move(found);
            first = false;
        }
        if (!r.entry) TRACE("no application %.*s to run\n", static_cast<int>(id.size()), id.data());
        known = entries_.emplace(std::string(id), std::move(r)).first;
    }
    if (why) *why = known->second.entry ? status::ok : known->second.why;
    return known->second.entry ? &*known->second.entry : nullptr;
}

bool associations::each_associated(const std::vector<std::string> &names,
                                   const std::function<bool(const std::string &)> &take)
{
    std::vector<std::string> blacklist, seen;
    auto offer = [&](const std::string &id, size_t level) {
        if (contains(seen, id) || contains(blacklist, id) || shadowed(id, level)) return false;
        seen.push_back(id);
        return take(id);
    };
    for (size_t i = 0; i < levels_.size(); i++) {
        level &l = levels_[i];
        if (const key_file *list = read(l.list)) {
            for (const auto &id : list->string_lists(added_group, names))
                if (offer(id, i)) return true;
            for (auto &id : list->string_lists(removed_group, names)) blacklist.push_back(std::move(id));
        }
        if (!l.dir) continue;
        for (const auto &id : dir_ids(*l.dir, names))
            if (offer(id, i)) return true;
    }
    return false;
}

std::vector<std::string> associations::associated(std::string_view type)
{
    std::vector<std::string> ids;
    each_associated(names_of(type), [&](const std::string &id) {
        ids.push_back(id);
        return false;
    });
    return ids;
}

std::string associations::default_of(const std::vector<std::string> &names, const chooser &take)
{
    const std::string &type = names.front();
    for (level &l : levels_) {
        std::vector<list_file *> lists;
        for (auto &desktop_list : l.desktop_lists) lists.push_back(&desktop_list);
        lists.push_back(&l.list);
        for (list_file *list : lists) {
            const key_file *file = read(*list);
            if (!file) continue;
            // Whether or not the entry lists the type: a user names an
            // entry that lists none (or only a broader one) on purpose.
            for (const auto &id : file->string_lists(defaults_group, names)) {
                if (take(id)) {
                    TRACE("%s: default for %s: %s\n", list->path.c_str(), type.c_str(), id.c_str());
                    return id;
                }
            }
        }
    }
    std::string chosen;
    each_associated(names, [&](const std::string &id) {
        if (take(id)) chosen = id;
        return !chosen.empty();
    });
    if (!chosen.empty()) TRACE("for %s: %s, the most preferred of its applications\n", type.c_str(), chosen.c_str());
    return chosen;
}

std::string associations::default_for(std::string_view type, const chooser &take)
{
    std::string canonical = types_.unalias(type);
    std::vector<std::string> chain = types_.broader_types(canonical);
    if (chain.empty() || chain.front() != canonical) chain.insert(chain.begin(), canonical);
    for (const auto &t : chain) {
        std::string id = default_of(names_of(t), take);
        if (!id.empty()) return id;
    }
    TRACE("no application for %.*s\n", static_cast<int>(type.size()), type.data());
    return {};
}

std::string associations::default_for_exactly(std::string_view type, const chooser &take)
{
    std::string id = default_of({std::string(type)}, take);
    if (id.empty()) TRACE("no application for %.*s\n", static_cast<int>(type.size()), type.data());
    return id;
}

}  // namespace vorn::freedesktop
