// The message table: every language of start's messages, one block each in
// lang/, where each message is VORN_MESSAGE(language, id, text). The
// platform's LoadStringW picks the user's language from it.
//
// No entry holds a pointer: the texts lie end to end in one array, and
// each entry gives the size of its own, so that the loader has nothing to
// write into the table at each start of the process.

#include "messages.h"

#include <iterator>

extern "C" const VORN_STRING_RESOURCE __vorn_string_table[] = {
#define VORN_MESSAGE(language, id, text) {language, id, std::size(text)},
#include "lang/languages.inc"
#undef VORN_MESSAGE
};

extern "C" const size_t __vorn_string_table_count = std::size(__vorn_string_table);

extern "C" const WCHAR __vorn_string_texts[] =
#define VORN_MESSAGE(language, id, text) text u"\0"
#include "lang/languages.inc"
#undef VORN_MESSAGE
    ;
