// print02: the same greeting as print01, written with cout in one statement.
#include <iostream>

int main()
{
    std::cout << "Hello, World!" << std::endl;
    return 0;
}
