// selfref01: a member function reaches its object's data through this.
#include <iostream>

class MyClass {
    int x;

public:
    explicit MyClass(int n) : x(n) {}

    void show_x()
    {
        // this points to the object show_x was called on.
        std::cout << "x = " << this->x << std::endl;
    }
};

int main()
{
    MyClass mc(10);
    mc.show_x();
    return 0;
}
