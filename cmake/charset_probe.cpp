// Compiled when the project is configured: proves that the literal charset is CP932.
// 円 is 0x89 0x7E; 表 is 0x95 0x5C, whose second byte is a backslash.

constexpr bool bytes_are(const char* text, unsigned char first, unsigned char second)
{
    return static_cast<unsigned char>(text[0]) == first
           && static_cast<unsigned char>(text[1]) == second
           && text[2] == '\0';
}

static_assert(bytes_are("円", 0x89, 0x7E), "円 must be the CP932 bytes 0x89 0x7E");
static_assert(bytes_are("表", 0x95, 0x5C), "表 must be the CP932 bytes 0x95 0x5C");
static_assert(bytes_are("１", 0x82, 0x50), "１ must be the CP932 bytes 0x82 0x50");

int main()
{
    return 0;
}
