// The program search: a name is found the way the command interpreter finds
// a command, in the current directory and then along PATH, each directory
// with the PATHEXT extensions in turn; a name with a directory is looked for
// there alone. Candidates that would not fit their buffers are passed over.
//
// The quick filter (is there anything named like the stem followed by ".*"
// in the directory?) was meant to spare the probes of the extensions. Here
// a directory search that finds nothing reads the whole directory, which
// costs more than the probes it spares, and more with every file there; so
// the filter is left out wherever it cannot change which file is found.

#include "start.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD list_size = 8192;
constexpr WCHAR default_pathext[] = u".bat;.com;.cmd;.exe";

/// A list of up to list_size characters: PATH, PATHEXT or the directory of
/// a typed name. It is read into the room it has in place while it fits
/// there, as these nearly always do, and into memory of the full size only
/// when it does not: so the search's frame spans a page of the stack, where
/// two lists of the full size would span five.
template <DWORD in_place>
class search_list {
public:
    search_list() = default;
    search_list(const search_list &) = delete;
    search_list &operator=(const search_list &) = delete;
    ~search_list() { free(heap_); }

    WCHAR *data() { return heap_ ? heap_ : local_; }

    /// Calls read(buffer, size), which returns the length it copied or, when
    /// that does not fit, the size it needs (as GetEnvironmentVariableW and
    /// GetFullPathNameW do), for the list from offset on with size
    /// characters of room; returns what read returns for that room. What
    /// the list holds before offset is kept.
    template <typename Read>
    DWORD read(DWORD offset, DWORD size, Read read)
    {
        DWORD room = std::min(size, in_place - offset);
        DWORD len = read(local_ + offset, room);
        // Read in place, or too long for the full size as well.
        if (len < room || len > size) return len;
        heap_ = static_cast<WCHAR *>(malloc((offset + size) * sizeof(WCHAR)));
        if (!heap_) fatal_out_of_memory();
        memcpy(heap_, local_, offset * sizeof(WCHAR));
        return read(heap_ + offset, size);
    }

private:
    WCHAR *heap_ = nullptr;
    WCHAR local_[in_place];
};

/// PATH (with the current directory before it), and PATHEXT.
using path_list = search_list<1024>;
using pathext_list = search_list<128>;

/// A name with a directory part: the directory (ending in a backslash)
/// becomes the whole search list, the last component the stem.
VORN_HOT bool split_path_name(const WCHAR *firstParam, path_list *pathtosearch, WCHAR *stemofsearch,
                     BOOL *extensionsupplied)
{
    DWORD len = pathtosearch->read(0, list_size, [&](WCHAR *buffer, DWORD size) {
        return GetFullPathNameW(firstParam, size, buffer, nullptr);
    });
    if (!len || len >= list_size) return false;
    WCHAR *lastSlash = wcsrchr(pathtosearch->data(), '\\');
    if (!lastSlash || wcslen(lastSlash + 1) >= MAX_PATH) return false;
    *extensionsupplied = wcschr(lastSlash, '.') != nullptr;
    wcscpy(stemofsearch, lastSlash + 1);
    lastSlash[1] = 0;
    return true;
}

/// A bare name: the current directory, then PATH.
VORN_HOT bool bare_name(const WCHAR *firstParam, path_list *pathtosearch, WCHAR *stemofsearch,
               BOOL *extensionsupplied)
{
    wcscpy(pathtosearch->data(), u".;");
    DWORD len = pathtosearch->read(2, list_size - 2, [](WCHAR *buffer, DWORD size) {
        return GetEnvironmentVariableW(u"PATH", buffer, size);
    });
    if (!len || len > list_size - 3) wcscpy(pathtosearch->data(), u".");
    *extensionsupplied = wcschr(firstParam, '.') != nullptr;
    if (wcslen(firstParam) >= MAX_PATH) return false;
    wcscpy(stemofsearch, firstParam);
    return true;
}

VORN_HOT void read_pathext(pathext_list *pathext)
{
    DWORD len = pathext->read(0, list_size, [](WCHAR *buffer, DWORD size) {
        return GetEnvironmentVariableW(u"PATHEXT", buffer, size);
    });
    if (!len || len > list_size - 1) wcscpy(pathext->data(), default_pathext);
}

/// Takes the next entry from *pathposn into thisDir: a ";" between double
/// quotes belongs to the entry, and a list that is one directory (that of
/// a typed name, where ";" is part of a name) is one entry whatever it
/// holds. Returns false for an entry that does not fit; *pathposn becomes
/// null after the last one.
VORN_HOT bool next_entry(WCHAR **pathposn, WCHAR *thisDir, bool one_directory)
{
    WCHAR *start = *pathposn, *p = start;
    BOOL inside_quotes = FALSE;
    for (; *p && (one_directory || *p != ';' || inside_quotes); p++) {
        if (*p == '"') inside_quotes = !inside_quotes;
    }
    *pathposn = *p ? p + 1 : nullptr;
    size_t len = p - start;
    memset(thisDir, 0, MAX_PATH * sizeof(WCHAR));
    if (len >= MAX_PATH) return false;
    memcpy(thisDir, start, len * sizeof(WCHAR));
    return true;
}

/// The entry without one enclosing quote at each end, each end on its own.
VORN_HOT void unquote_entry(WCHAR *thisDir, WCHAR *temp)
{
    size_t len = wcslen(thisDir);
    if (len && thisDir[len - 1] == '"') thisDir[len - 1] = 0;
    wcscpy(temp, thisDir[0] == '"' ? thisDir + 1 : thisDir);
}

/// thisDir becomes the full path of the entry with a backslash and the
/// stem; returns the end of the stem, or null when it would not fit.
VORN_HOT WCHAR *candidate_name(const WCHAR *temp, WCHAR *thisDir, const WCHAR *stemofsearch)
{
    DWORD len = GetFullPathNameW(temp, MAX_PATH, thisDir, nullptr);
    if (!len || len >= MAX_PATH) return nullptr;
    if (thisDir[len - 1] != '\\') {
        if (len + 1 >= MAX_PATH) return nullptr;
        thisDir[len++] = '\\';
        thisDir[len] = 0;
    }
    size_t stem_len = wcslen(stemofsearch);
    if (len + stem_len >= MAX_PATH) return nullptr;
    wcscpy(thisDir + len, stemofsearch);
    return thisDir + len + stem_len;
}

/// Writes the suffix at pos when the candidate fits; false when it does not.
VORN_HOT bool put_suffix(WCHAR *thisDir, WCHAR *pos, const WCHAR *suffix, size_t suffix_len)
{
    if (static_cast<size_t>(pos - thisDir) + suffix_len >= MAX_PATH) return false;
    memcpy(pos, suffix, suffix_len * sizeof(WCHAR));
    pos[suffix_len] = 0;
    return true;
}

VORN_HOT bool exists(const WCHAR *name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; }

/// The quick filter: does anything in the directory match the stem
/// followed by ".*"? It spares the per-extension probes where nothing can.
bool any_match(WCHAR *thisDir, WCHAR *pos)
{
    WIN32_FIND_DATAW finddata;
    if (!put_suffix(thisDir, pos, u".*", 2)) return false;
    HANDLE h = FindFirstFileW(thisDir, &finddata);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

constexpr WCHAR private_first = 0xf000, private_last = 0xf0ff;

bool is_private(WCHAR ch) { return ch >= private_first && ch <= private_last; }
bool is_surrogate(WCHAR ch) { return ch >= 0xd800 && ch <= 0xdfff; }

/// A stem whose every character a directory listing shows as it is typed:
/// not empty, no trailing dot or blank (which a file name loses), no
/// character of the private range (a stand-in for a character that DOS
/// names cannot hold, or a name escaped on its way back), and no surrogate
/// outside a pair (a byte that is not UTF-8, which may join its neighbours
/// into a character).
VORN_HOT bool listed_as_typed(const WCHAR *stem)
{
    size_t len = wcslen(stem);
    if (!len || stem[len - 1] == '.' || stem[len - 1] == ' ') return false;
    for (size_t i = 0; i < len; i++) {
        WCHAR ch = stem[i];
        if (is_private(ch)) return false;
        if (!is_surrogate(ch)) continue;
        bool pair = ch <= 0xdbff && stem[i + 1] >= 0xdc00 && stem[i + 1] <= 0xdfff;
        if (!pair) return false;
        i++;
    }
    return true;
}

/// An extension that only adds to the stem's own name: empty, or a dot
/// followed by no separator (which would name another file).
VORN_HOT bool adds_to_name(const WCHAR *ext, size_t len)
{
    if (!len) return true;
    if (ext[0] != '.') return false;
    for (size_t i = 1; i < len; i++) {
        if (ext[i] == '\\' || ext[i] == '/') return false;
    }
    return true;
}

/// Whether the quick filter can be left out for this stem and extension
/// list, in every directory named by a drive path: then each candidate that
/// exists has a name that "stem.*" matches in the listing of its directory,
/// so the filter would have let the directory through. Any other stem or
/// list keeps the filter.
VORN_HOT bool filter_never_decides(const WCHAR *stemofsearch, const WCHAR *pathext)
{
    if (!listed_as_typed(stemofsearch)) return false;
    auto names_another_file = [](const WCHAR *ext, size_t len) { return !adds_to_name(ext, len); };
    return !any_list_entry(pathext, names_another_file);
}

/// "X:\...": a full path on a drive. The other forms ("\\?\" names
/// among them) take their last component as it stands, so there the filter
/// is kept.
bool is_drive_path(const WCHAR *path)
{
    WCHAR letter = path[0] | 0x20;
    return letter >= 'a' && letter <= 'z' && path[1] == ':' && path[2] == '\\';
}

/// Each extension of the list, exactly as it is spelled, appended at pos.
VORN_HOT bool try_extensions(WCHAR *thisDir, WCHAR *pos, const WCHAR *pathext)
{
    return any_list_entry(pathext, [&](const WCHAR *ext, size_t len) {
        return put_suffix(thisDir, pos, ext, len) && exists(thisDir);
    });
}

/// What one search knows before its first directory: the name, the list
/// of extensions, and whether the quick filter may decide anything.
struct search_request {
    const WCHAR *stemofsearch;
    BOOL extensionsupplied;
    const WCHAR *pathext;
    quick_filter filter;
    bool filter_never_decides;
};

/// Whether the directory whose candidate is in thisDir goes through the
/// quick filter.
VORN_HOT bool filtered(const search_request &request, const WCHAR *thisDir)
{
    switch (request.filter) {
    case quick_filter::always: return true;
    case quick_filter::never: return false;
    case quick_filter::where_it_decides: break;
    }
    return !request.filter_never_decides || !is_drive_path(thisDir);
}

/// The candidate in one directory of the list; thisDir holds it when found.
VORN_HOT bool search_entry(const search_request &request, const WCHAR *temp, WCHAR *thisDir)
{
    WCHAR *pos = candidate_name(temp, thisDir, request.stemofsearch);
    if (!pos) return false;
    if (request.extensionsupplied && exists(thisDir)) return true;
    if (filtered(request, thisDir) && !any_match(thisDir, pos)) return false;
    return try_extensions(thisDir, pos, request.pathext);
}

}  // namespace

VORN_HOT BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    return search_path(firstParam, full_path, quick_filter::where_it_decides);
}

VORN_HOT BOOL search_path(const WCHAR *firstParam, WCHAR **full_path, quick_filter filter)
{
    path_list pathtosearch;
    pathext_list pathext;
    WCHAR stemofsearch[MAX_PATH], thisDir[MAX_PATH], temp[MAX_PATH];
    BOOL extensionsupplied = FALSE;

    bool has_path = wcspbrk(firstParam, u"/\\:") != nullptr;
    if (has_path ? !split_path_name(firstParam, &pathtosearch, stemofsearch, &extensionsupplied)
                 : !bare_name(firstParam, &pathtosearch, stemofsearch, &extensionsupplied))
        return FALSE;
    read_pathext(&pathext);
    TRACE("Searching in '%s' for '%s'\n", vorn_dbgstr_w(pathtosearch.data()),
          vorn_dbgstr_w(stemofsearch));

    const search_request request{stemofsearch, extensionsupplied, pathext.data(), filter,
                                 filter_never_decides(stemofsearch, pathext.data())};
    for (WCHAR *pathposn = pathtosearch.data(); pathposn;) {
        if (!next_entry(&pathposn, thisDir, has_path)) continue;
        unquote_entry(thisDir, temp);
        // An empty entry names no directory here: it is passed over.
        if (!temp[0]) continue;
        if (!search_entry(request, temp, thisDir)) continue;

        *full_path = _wcsdup(thisDir);
        if (!*full_path) fatal_out_of_memory();
        return TRUE;
    }
    return FALSE;
}
