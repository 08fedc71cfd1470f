// print04: an expression is evaluated before it is written; the same
// characters in a literal are written as they stand.
#include <iostream>

int main()
{
    std::cout << 3 + 5 << std::endl;
    std::cout << "3 + 5" << std::endl;
    return 0;
}
