// fields01: public data members that main sets, reads into and prints
// directly with the member access operator.
#include <iostream>

class MyClass {
public:
    int a = 0;  // a read that fails leaves 0 here
    int b = 0;
};

int main()
{
    MyClass mc;

    mc.b = 100;
    std::cout << "b = " << mc.b << std::endl;

    std::cout << "a -->";
    std::cin >> mc.a;
    std::cout << mc.a << std::endl;
    return 0;
}
