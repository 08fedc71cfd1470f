// The program that the recorder's facts about the toolchain are checked
// against (toolchain_test.py runs it under gdb): it does what the lessons do
// that the recorder relies on, and keeps what the library says of itself
// where gdb can read it.
#include <cstdio>
#include <iostream>

// What the library says, for gdb to compare with what the recorder assumes.
extern long probe_start_flags;
extern long probe_flags_after_setf;
extern const long probe_unitbuf;
extern const void* const probe_streams[3];
extern const char* const probe_library;

long probe_start_flags = 0;
long probe_flags_after_setf = 0;
const long probe_unitbuf = static_cast<long>(std::ios_base::unitbuf);
const void* const probe_streams[3] = {&std::cin, &std::cout, &std::cerr};
#ifdef _LIBCPP_VERSION
const char* const probe_library = "libc++";
#else
const char* const probe_library = "libstdc++";
#endif

// gdb stops here to read the values above.
void probe_here(const char* what);
void probe_here(const char* what)
{
    std::cerr << what << '\n';
}

int main()
{
    probe_start_flags = static_cast<long>(std::cout.flags());
    probe_here(probe_library);
    std::cout.setf(std::ios::hex | std::ios::uppercase, std::ios::basefield | std::ios::uppercase);
    probe_flags_after_setf = static_cast<long>(std::cout.flags());
    probe_here("flags set");
    int* one = new int(1);
    int* many = new int[3]{2, 3, 4};
    std::printf("ab");
    std::printf("%d%d\n", *one, many[2]);
    delete one;
    delete[] many;
    return 0;
}
