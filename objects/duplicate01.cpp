// duplicate01: a copy constructor that copies every member, so the object
// and its copy print the same line.
#include <iostream>

class MyData {
    int x;
    int y;

public:
    MyData(int a, int b) : x(a), y(b) {}

    // The copy takes over both members of the source.
    MyData(const MyData& other) : x(other.x), y(other.y) {}

    int show_xy()
    {
        std::cout << "x = " << x << ", " << "y = " << y << std::endl;
        return 0;
    }
};

int main()
{
    MyData d1(10, 100);
    MyData d2(d1);  // copy construction

    d1.show_xy();
    d2.show_xy();
    return 0;
}
