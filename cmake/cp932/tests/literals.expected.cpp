// Comments keep their text: 円 "表" 'ｱ'
#include "表.h"
#include <sys/stat.h>
/* 円 "表
   */
const char* plain = "\x89\x7e\x95\x5c\x8e\xa6";
const char* digit_after = "\x95\x5c""1";
const char* letter_after = "\x95\x5cg";
const char* raw = R"()" "\x89\x7e" R"(a)" R"xy()xy" "\x92\x86" R"xy(")xy" "\x90\x67" R"xy()xy";
const char* prefixed = u8"円" /* 円 */;
char half_width = '\xb1';
int separated = 1'000'000;
const char* escapes = "a\"\x95\x5c\\" "\x41\x89\x7e";
const char* continued = "split\
\x95\x5c""b";
const char* inside = "\x89\x7e\
\x95\x5c";
const char* raw_continued = R"()" "\x89\x7e" R"(\
)" "\x95\x5c" R"()";
// a comment that goes on \
"表" in it
const char* joined = "ab" "\x89\x7e" "cd"_s;
wchar_t wide = L'表';
char16_t utf16 = u'表';
const char* kept = u8"\円";
#error don't 円
const char* unended = "円
";
