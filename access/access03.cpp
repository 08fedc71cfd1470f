// access03: a friend function prints the private members of class A, once
// as they were built and once after the user has typed new values.
#include <iostream>

class A {
    int x;
    int y;

public:
    A() : x(10), y(100) {}

    // The members are private, so A itself reads the typed values into them.
    // A failed read leaves them defined: a value that is no number stores 0,
    // and at the end of input nothing is stored.
    void read_x()
    {
        std::cout << "x = ";
        std::cin >> x;
    }

    void read_y()
    {
        std::cout << "y = ";
        std::cin >> y;
    }

    friend void show_a(A a);
};

// The friend gets a copy of the object and may read its private members.
void show_a(A a)
{
    std::cout << "クラスAのxは" << a.x << "です" << std::endl;
    std::cout << "クラスAのyは" << a.y << "です" << std::endl;
}

int main()
{
    A a;

    show_a(a);

    a.read_x();
    a.read_y();

    show_a(a);
    return 0;
}
