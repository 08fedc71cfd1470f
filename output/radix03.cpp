// radix03: two-argument setf with the mask basefield clears every radix flag
// before it sets the one named, so no unsetf is needed.
#include <iostream>

int main()
{
    std::cout << "通常の表示(10進)" << std::endl;
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;

    std::cout << "10進表示" << std::endl;
    std::cout.setf(std::ios::dec, std::ios::basefield);
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;

    std::cout << "16進表示" << std::endl;
    std::cout.setf(std::ios::hex, std::ios::basefield);
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;

    std::cout << "8進表示" << std::endl;
    std::cout.setf(std::ios::oct, std::ios::basefield);
    std::cout << "a = " << 10 << std::endl;
    std::cout << "b = " << 100 << std::endl;
    return 0;
}
