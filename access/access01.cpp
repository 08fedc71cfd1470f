// access01: two free functions that a class names as its friends read the
// class's private members.
#include <iostream>

class MyData {
    // Private: only members and friends may read them.
    int a;
    int b;

public:
    MyData() : a(1000), b(100) {}

    // Not members, yet allowed to read a and b.
    friend int get_a(MyData d);
    friend int get_b(MyData d);
};

// A friend receives its own copy of the object.
int get_a(MyData d)
{
    return d.a;
}

int get_b(MyData d)
{
    return d.b;
}

int main()
{
    const MyData data;

    std::cout << get_a(data) << std::endl;
    std::cout << get_b(data) << std::endl;
    return 0;
}
