// radix02: one-argument setf only adds a radix flag, so each one is cleared
// again with unsetf before the next is set; with no radix flag set an int is
// written in decimal.
#include <iostream>

int main()
{
    std::cout << "通常の表示(10進)" << std::endl;
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;

    std::cout << "10進表示" << std::endl;
    std::cout.setf(std::ios::dec);  // already set: nothing changes
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;
    std::cout.unsetf(std::ios::dec);

    std::cout << "16進表示" << std::endl;
    std::cout.setf(std::ios::hex);
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;
    std::cout.unsetf(std::ios::hex);

    std::cout << "8進表示" << std::endl;
    std::cout.setf(std::ios::oct);
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;
    return 0;
}
