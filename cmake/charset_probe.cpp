// Compiled when the project is configured: proves that the literals of a
// program are CP932, whichever way the build makes them so.
// 円 is 0x89 0x7E; 表 is 0x95 0x5C, whose second byte is a backslash; the
// half-width ｱ is the single byte 0xB1.

constexpr bool bytes_are(const char* text, unsigned char first, unsigned char second, char third = '\0')
{
    return static_cast<unsigned char>(text[0]) == first
           && static_cast<unsigned char>(text[1]) == second
           && text[2] == third
           && (third == '\0' || text[3] == '\0');
}

static_assert(bytes_are("円", 0x89, 0x7E), "U+5186 must be the CP932 bytes 0x89 0x7E");
static_assert(bytes_are("表", 0x95, 0x5C), "U+8868 must be the CP932 bytes 0x95 0x5C");
static_assert(bytes_are("１", 0x82, 0x50), "U+FF11 must be the CP932 bytes 0x82 0x50");
static_assert(bytes_are("表1", 0x95, 0x5C, '1'), "a digit after U+8868 must stay a character of its own");
static_assert(static_cast<unsigned char>('ｱ') == 0xB1, "U+FF71 must be the CP932 byte 0xB1");

int main()
{
    return 0;
}
