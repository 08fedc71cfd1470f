// Comments keep their text: 円 "表" 'ｱ'
#include "表.h"
#include <sys/stat.h>
/* 円 "表
   */
const char* plain = "円表示";
const char* digit_after = "表1";
const char* letter_after = "表g";
const char* raw = R"(円a)" R"xy(中"身)xy";
const char* prefixed = u8"円" /* 円 */;
char half_width = 'ｱ';
int separated = 1'000'000;
const char* escapes = "a\"表\\" "\x41円";
const char* continued = "split\
表b";
const char* inside = "円\
表";
const char* raw_continued = R"(円\
表)";
// a comment that goes on \
"表" in it
const char* joined = "ab" "円" "cd"_s;
wchar_t wide = L'表';
char16_t utf16 = u'表';
const char* kept = u8"\円";
#error don't 円
const char* unended = "円
";
