// namelist01: four names kept on the free store, each in a block exactly as
// large as the name needs, read one after another through one buffer.
#include <cstring>
#include <iomanip>
#include <iostream>

int main()
{
    char* pname[4];
    char buf[64];  // a name of at most 63 bytes and its terminating NUL

    for (int i = 0; i < 4; i++) {
        std::cout << "名前 -- ";
        buf[0] = '\0';  // a read that fails leaves an empty name
        // setw(64) stores at most 63 bytes; the rest of a longer word
        // stays in the input and becomes the next name.
        std::cin >> std::setw(64) >> buf;
        pname[i] = new char[std::strlen(buf) + 1];
        std::strcpy(pname[i], buf);
    }

    for (int i = 0; i < 4; i++) {
        std::cout << pname[i] << std::endl;
    }

    for (int i = 0; i < 4; i++) {
        delete[] pname[i];
    }
    return 0;
}
