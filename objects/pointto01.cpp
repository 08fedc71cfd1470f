// pointto01: a pointer to a data member designates a member of the class,
// not of one object; .* applies it to the object mc.
#include <iostream>

class MyClass {
public:
    int val = 0;
};

int main()
{
    int MyClass::*ptr = &MyClass::val;

    MyClass mc;
    mc.val = 10;

    std::cout << "mc.*ptr = " << mc.*ptr << std::endl;
    return 0;
}
