/* The shell's association module: the C interface between shell.cpp and the
 * shared library that knows the freedesktop associations (through GIO). It
 * is dlopen()ed only when a document, URL or folder is first opened, so that
 * starting an executable never loads GIO. Everything crossing it is plain
 * bytes (UTF-8 where text), so the module never calls into start itself:
 * it chooses the handler and its command; shell.cpp spawns it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The file name of the module, in the directory compiled into the platform
 * as VORN_SHELL_MODULE_RELDIR (relative to the executable's directory). */
#define VORN_SHELL_MODULE_FILE "libstart-shell.so"

/* The interface's version, part of the entry point names: a module of
 * another version is not found instead of being misread. */
#define VORN_SHELL_INIT "vorn_shell_init_v1"
#define VORN_SHELL_RESOLVE "vorn_shell_resolve_v1"
#define VORN_SHELL_FREE "vorn_shell_free_v1"

enum vorn_shell_log_level { VORN_SHELL_LOG_TRACE = 0, VORN_SHELL_LOG_WARN = 1 };

/* Receives each line the module (or GLib under it) has to say; text has no
 * trailing line break. Trace lines are only formatted when init was told
 * tracing is on. */
typedef void (*vorn_shell_log_fn)(int level, const char *text);

struct vorn_shell_request {
    /* A URL, or the absolute Unix path of an existing file or folder. A
     * file: URL of this machine is opened as the file it names. */
    const char *target;
    int is_url;
    /* A desktop-entry id ("foo.desktop", or "foo") or a MIME type
     * ("text/plain"); NULL: the handler is chosen from the target. */
    const char *class_name;
    /* The working directory the caller asked for (absolute Unix path);
     * NULL: the entry's own Path=, else start's. */
    const char *directory;
};

struct vorn_shell_command {
    char *image;  /* absolute path of the program to run */
    char **argv;  /* argv[0] included, NULL-terminated */
    char *cwd;    /* NULL: start's own */
};

/* Once, before anything else: where log lines go, and whether trace lines
 * are wanted. Returns 0; the module may be initialised again with no
 * effect. */
typedef int (*vorn_shell_init_fn)(vorn_shell_log_fn log, int trace);

/* Chooses the handler for the request and builds its command line. Returns
 * 0 with *command filled (free it with the free entry), or a Win32 error
 * code (ERROR_NO_ASSOCIATION when nothing handles the target). */
typedef unsigned (*vorn_shell_resolve_fn)(const struct vorn_shell_request *request,
                                          struct vorn_shell_command *command);

typedef void (*vorn_shell_free_fn)(struct vorn_shell_command *command);

#ifdef __cplusplus
}
#endif
