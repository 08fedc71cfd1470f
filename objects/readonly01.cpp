// readonly01: constants receive their values where they are defined and
// are only read afterwards.
#include <iostream>

int main()
{
    const int a = 10;
    const int b = 5;

    std::cout << "a = " << a << ", b = " << b << std::endl;
    return 0;
}
