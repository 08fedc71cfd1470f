// kindof01: a class template and run-time type identification. One
// show_type, written once in MyValue, prints the name of the type that each
// instance was made for, as typeid gives it, and the value the object holds.
#include <iostream>
#include <string>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace {

// type_info::name is the runtime's own. GCC gives an encoded name ("i",
// "Pc"), which the C++ ABI's demangler turns into the type as it is written
// in C++, with a space before a pointer's asterisk. MSVC gives the readable
// name, but marks a 64-bit pointer ("char * __ptr64"); the mark is dropped.
std::string readable_name(const char* name)
{
    std::string readable = name;
#if __has_include(<cxxabi.h>)
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        readable.clear();
        for (const char* p = demangled; *p != '\0'; ++p) {
            // "char*" becomes "char *"; the asterisks of "char**" stay together.
            const bool starts_pointer = *p == '*' && !readable.empty() && readable.back() != ' '
                                        && readable.back() != '*';
            if (starts_pointer) {
                readable += ' ';
            }
            readable += *p;
        }
    }
    std::free(demangled);  // the demangler's buffer is ours to release
#endif
    const std::string mark = " __ptr64";
    for (auto at = readable.find(mark); at != std::string::npos; at = readable.find(mark)) {
        readable.erase(at, mark.size());
    }
    return readable;
}

} // namespace

template <typename T>
class MyValue {
    T value;

public:
    explicit MyValue(T v) : value(v) {}

    void show_type() const
    {
        std::cout << "現在の型は" << readable_name(typeid(T).name()) << "で値は(" << value
                  << ")です" << std::endl;
    }
};

int main()
{
    // MyValue<char *> needs a pointer to characters that may be changed, so
    // the text is an array of its own and the pointer is its first element.
    char text[] = "ポロネシカ";

    MyValue<int> n(1);
    MyValue<char *> s(&text[0]);

    n.show_type();
    s.show_type();

    return 0;
}
