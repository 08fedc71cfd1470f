// print01: one greeting line written with cout.
#include <iostream>

int main()
{
    std::cout << "Hello, World!" << std::endl;
    return 0;
}
