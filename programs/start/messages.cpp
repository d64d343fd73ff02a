// The message table: every language of start's messages, one block each in
// lang/, where each message is VORN_MESSAGE(language, id, text). The
// platform's LoadStringW picks the user's language from it.
//
// No entry holds a pointer: the texts lie end to end in one array, and
// each entry gives the size of its own, so that the loader has nothing to
// write into the table at each start of the process.

#include "messages.h"

#include <iterator>

// Two passes over the languages: message 103 comes last, since start
// renders it at load for want of memory (programs/start/memory.cpp), and
// a launch that fails in nothing reads no other text. Last, its texts lie
// beside the table and the launcher's own strings, which every launch
// reads: among the others, 100 KiB away, they cost a page fault more.
// (The texts come ahead of the table in .rodata, and the executable links
// this file just before the launcher: `nm -n bin/start` shows the order.)
// The pass of every id; a message given by number fails to build here.
#define VORN_EARLY_STRING_USAGE(...) __VA_ARGS__
#define VORN_EARLY_STRING_START_FAILED(...)
#define VORN_EARLY_STRING_UNIX_NAME(...) __VA_ARGS__
#define VORN_LATE_STRING_USAGE(...)
#define VORN_LATE_STRING_START_FAILED(...) __VA_ARGS__
#define VORN_LATE_STRING_UNIX_NAME(...)

#define VORN_ENTRY(language, id, text) {language, id, std::size(text)},
#define VORN_TEXT(language, id, text) text u"\0"

extern "C" const VORN_STRING_RESOURCE __vorn_string_table[] = {
#define VORN_MESSAGE(language, id, text) VORN_EARLY_##id(VORN_ENTRY(language, id, text))
#include "lang/languages.inc"
#undef VORN_MESSAGE
#define VORN_MESSAGE(language, id, text) VORN_LATE_##id(VORN_ENTRY(language, id, text))
#include "lang/languages.inc"
#undef VORN_MESSAGE
};

extern "C" const size_t __vorn_string_table_count = std::size(__vorn_string_table);

extern "C" const WCHAR __vorn_string_texts[] =
#define VORN_MESSAGE(language, id, text) VORN_EARLY_##id(VORN_TEXT(language, id, text))
#include "lang/languages.inc"
#undef VORN_MESSAGE
#define VORN_MESSAGE(language, id, text) VORN_LATE_##id(VORN_TEXT(language, id, text))
#include "lang/languages.inc"
#undef VORN_MESSAGE
    ;
