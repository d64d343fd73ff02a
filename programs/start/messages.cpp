// The message table: every language of start's messages, one block each in
// lang/. The platform's LoadStringW picks the user's language from it.

#include "messages.h"

#include <iterator>

extern "C" const VORN_STRING_RESOURCE __vorn_string_table[] = {
#include "lang/en.inc"
#include "lang/ar.inc"
#include "lang/ca.inc"
#include "lang/cs.inc"
#include "lang/da.inc"
#include "lang/de.inc"
#include "lang/es.inc"
#include "lang/fi.inc"
#include "lang/fr.inc"
#include "lang/he.inc"
#include "lang/hu.inc"
#include "lang/it.inc"
#include "lang/ja.inc"
#include "lang/ko.inc"
#include "lang/nl.inc"
#include "lang/pl.inc"
#include "lang/ro.inc"
#include "lang/ru.inc"
#include "lang/hr.inc"
#include "lang/sv.inc"
#include "lang/tr.inc"
#include "lang/uk.inc"
#include "lang/sl.inc"
#include "lang/lt.inc"
#include "lang/ka.inc"
#include "lang/zh_TW.inc"
#include "lang/nb.inc"
#include "lang/pt_BR.inc"
#include "lang/zh_CN.inc"
#include "lang/pt_PT.inc"
#include "lang/ast.inc"
};

extern "C" const size_t __vorn_string_table_count = std::size(__vorn_string_table);
