// The program search: a name is found the way the command interpreter finds
// a command, in the current directory and then along PATH, each directory
// with the PATHEXT extensions in turn; a name with a directory is looked for
// there alone. Candidates that would not fit their buffers are passed over.

#include "start.h"

#include <cstring>

namespace {

constexpr DWORD list_size = 8192;
constexpr WCHAR default_pathext[] = u".bat;.com;.cmd;.exe";

/// A name with a directory part: the directory (ending in a backslash)
/// becomes the whole search list, the last component the stem.
bool split_path_name(const WCHAR *firstParam, WCHAR *pathtosearch, WCHAR *stemofsearch,
                     BOOL *extensionsupplied)
{
    DWORD len = GetFullPathNameW(firstParam, list_size, pathtosearch, nullptr);
    if (!len || len >= list_size) return false;
    WCHAR *lastSlash = wcsrchr(pathtosearch, '\\');
    if (!lastSlash || wcslen(lastSlash + 1) >= MAX_PATH) return false;
    *extensionsupplied = wcschr(lastSlash, '.') != nullptr;
    wcscpy(stemofsearch, lastSlash + 1);
    lastSlash[1] = 0;
    return true;
}

/// A bare name: the current directory, then PATH.
bool bare_name(const WCHAR *firstParam, WCHAR *pathtosearch, WCHAR *stemofsearch,
               BOOL *extensionsupplied)
{
    wcscpy(pathtosearch, u".;");
    DWORD len = GetEnvironmentVariableW(u"PATH", pathtosearch + 2, list_size - 2);
    if (!len || len > list_size - 3) wcscpy(pathtosearch, u".");
    *extensionsupplied = wcschr(firstParam, '.') != nullptr;
    if (wcslen(firstParam) >= MAX_PATH) return false;
    wcscpy(stemofsearch, firstParam);
    return true;
}

void read_pathext(WCHAR *pathext)
{
    DWORD len = GetEnvironmentVariableW(u"PATHEXT", pathext, list_size);
    if (!len || len > list_size - 1) wcscpy(pathext, default_pathext);
}

/// Takes the next entry from *pathposn into thisDir: a ";" between double
/// quotes belongs to the entry, and a list that is one directory (that of
/// a typed name, where ";" is part of a name) is one entry whatever it
/// holds. Returns false for an entry that does not fit; *pathposn becomes
/// null after the last one.
bool next_entry(WCHAR **pathposn, WCHAR *thisDir, bool one_directory)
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
void unquote_entry(WCHAR *thisDir, WCHAR *temp)
{
    size_t len = wcslen(thisDir);
    if (len && thisDir[len - 1] == '"') thisDir[len - 1] = 0;
    wcscpy(temp, thisDir[0] == '"' ? thisDir + 1 : thisDir);
}

/// thisDir becomes the full path of the entry with a backslash and the
/// stem; returns the end of the stem, or null when it would not fit.
WCHAR *candidate_name(const WCHAR *temp, WCHAR *thisDir, const WCHAR *stemofsearch)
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
bool put_suffix(WCHAR *thisDir, WCHAR *pos, const WCHAR *suffix, size_t suffix_len)
{
    if (static_cast<size_t>(pos - thisDir) + suffix_len >= MAX_PATH) return false;
    memcpy(pos, suffix, suffix_len * sizeof(WCHAR));
    pos[suffix_len] = 0;
    return true;
}

bool exists(const WCHAR *name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; }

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

/// Each extension of the list, exactly as it is spelled, appended at pos.
bool try_extensions(WCHAR *thisDir, WCHAR *pos, const WCHAR *pathext)
{
    for (const WCHAR *thisExt = pathext;;) {
        const WCHAR *nextExt = wcschr(thisExt, ';');
        size_t ext_len = nextExt ? static_cast<size_t>(nextExt - thisExt) : wcslen(thisExt);
        if (put_suffix(thisDir, pos, thisExt, ext_len) && exists(thisDir)) return true;
        if (!nextExt) return false;
        thisExt = nextExt + 1;
    }
}

/// The candidate in one directory of the list; thisDir holds it when found.
bool search_entry(const WCHAR *temp, WCHAR *thisDir, const WCHAR *stemofsearch,
                  BOOL extensionsupplied, const WCHAR *pathext)
{
    WCHAR *pos = candidate_name(temp, thisDir, stemofsearch);
    if (!pos) return false;
    if (extensionsupplied && exists(thisDir)) return true;
    if (!any_match(thisDir, pos)) return false;
    return try_extensions(thisDir, pos, pathext);
}

}  // namespace

BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    WCHAR pathtosearch[list_size], pathext[list_size];
    WCHAR stemofsearch[MAX_PATH], thisDir[MAX_PATH], temp[MAX_PATH];
    BOOL extensionsupplied = FALSE;

    bool has_path = wcspbrk(firstParam, u"/\\:") != nullptr;
    if (has_path ? !split_path_name(firstParam, pathtosearch, stemofsearch, &extensionsupplied)
                 : !bare_name(firstParam, pathtosearch, stemofsearch, &extensionsupplied))
        return FALSE;
    read_pathext(pathext);
    TRACE("Searching in '%s' for '%s'\n", vorn_dbgstr_w(pathtosearch), vorn_dbgstr_w(stemofsearch));

    for (WCHAR *pathposn = pathtosearch; pathposn;) {
        if (!next_entry(&pathposn, thisDir, has_path)) continue;
        unquote_entry(thisDir, temp);
        // An empty entry names no directory here: it is passed over.
        if (!temp[0]) continue;
        if (!search_entry(temp, thisDir, stemofsearch, extensionsupplied, pathext)) continue;

        *full_path = _wcsdup(thisDir);
        if (!*full_path) fatal_string_error(STRING_START_FAILED, ERROR_OUTOFMEMORY, firstParam);
        return TRUE;
    }
    return FALSE;
}
