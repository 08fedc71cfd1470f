// access04: a member function of a friend class prints the private members
// of class A.
#include <iostream>

class A {
    int x;
    int y;

public:
    A() : x(10), y(20) {}

    // Every member function of B may read x and y.
    friend class B;
};

class B {
public:
    // Takes a copy of the A object; the original stays as it is.
    void show_a(A a) const
    {
        std::cout << "x = " << a.x << std::endl;
        std::cout << "y = " << a.y << std::endl;
    }
};

int main()
{
    const A a;
    const B b;

    b.show_a(a);
    b.show_a(a);
    return 0;
}
