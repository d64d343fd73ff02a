// Modules: the running executable, and the host's libraries. A host that
// loads start's code (or preloads a library into it) provides "ntdll.dll"
// exports as global symbols; GetProcAddress finds them with dlsym, and
// never start's own functions, which are hidden.

#include "base.h"

#include <dlfcn.h>

struct vorn_module {
    const char16_t *name;  // null for the executable itself
};

namespace {

vorn_module executable{nullptr};
vorn_module global_scope[] = {{u"ntdll.dll"}, {u"kernel32.dll"}};

VORN_HOT bool same_name_ignoring_case(const WCHAR *a, const WCHAR *b)
{
    for (; *a && *b; a++, b++) {
        if (vorn::fold_case(*a) != vorn::fold_case(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

namespace vorn {

VORN_HOT HMODULE main_module() { return &executable; }

}  // namespace vorn

VORN_HOT HMODULE WINAPI GetModuleHandleW(LPCWSTR name)
{
    if (!name) return &executable;
    for (auto &module : global_scope) {
        if (same_name_ignoring_case(name, module.name)) return &module;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

VORN_HOT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || module == &executable) {
        // The executable exports nothing.
        SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A name whose value fits in 16 bits is an export ordinal, and the
    // global scope has no ordinals.
    if (reinterpret_cast<uintptr_t>(name) >> 16 == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void *symbol = dlsym(RTLD_DEFAULT, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}
