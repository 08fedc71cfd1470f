// derive03: multiple inheritance from two classes that both have a member x.
// Inside each base the plain name x is its own; through the derived object
// the plain name is ambiguous, so every use names its base class.
#include <iostream>

class base1 {
public:
    int x;

    base1() { x = 10; }

    void show_x() { std::cout << "x = " << x << std::endl; }
};

class base2 {
public:
    int x;

    base2() { x = 100; }

    void show_x() { std::cout << "x = " << x << std::endl; }
};

// base1 is listed first, so its part is built first.
class derived : public base1, public base2 {
};

int main()
{
    derived obj;

    // obj.show_x() and obj.x would not compile: both bases have them.
    obj.base1::show_x();
    obj.base2::show_x();

    std::cout << "base1::x = " << obj.base1::x << std::endl;
    std::cout << "base2::x = " << obj.base2::x << std::endl;

    return 0;
}
