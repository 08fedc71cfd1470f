// pointto02: pointers to two overloaded member functions; each pointer's
// type chooses which show it designates.
#include <iostream>

class MyClass {
    int x;

public:
    explicit MyClass(int n) : x(n) {}

    int show()
    {
        std::cout << "x = " << x << std::endl;
        return 0;
    }

    int show(int n)
    {
        std::cout << "引数付きのshow関数が呼ばれました" << std::endl;
        std::cout << "受け取った数値は" << n << "です" << std::endl;
        return 0;
    }
};

int main()
{
    MyClass mc(100);

    int (MyClass::*ptr1)() = &MyClass::show;     // show()
    int (MyClass::*ptr2)(int) = &MyClass::show;  // show(int)

    (mc.*ptr1)();
    (mc.*ptr2)(20);
    return 0;
}
