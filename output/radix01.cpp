// radix01: the manipulators dec, hex and oct switch the radix of cout; each
// takes effect at its place in the statement and stays until the next one.
#include <iostream>

int main()
{
    std::cout << "通常表示" << std::endl;
    std::cout << "a = " << 10 << ", b = " << 200 << ", c = " << 1024 << std::endl;

    std::cout << "dec表示" << std::endl;
    std::cout << std::dec << "a = " << 10 << ", b = " << 200 << ", c = " << 1024 << std::endl;

    std::cout << "hex表示" << std::endl;
    std::cout << std::hex << "a = " << 10 << ", b = " << 200 << ", c = " << 1024 << std::endl;

    std::cout << "oct表示" << std::endl;
    std::cout << std::oct << "a = " << 10 << ", b = " << 200 << ", c = " << 1024 << std::endl;

    std::cout << "aをdec, hex, oct形式で表示" << std::endl;
    std::cout << std::dec << 10 << ", " << std::hex << 10 << ", " << std::oct << 10 << std::endl;
    return 0;
}
