// duplicate02: a copy constructor of the class's own that copies x only and
// sets y to 0, so the copy prints a different line from its source.
#include <iostream>

class MyData {
    int x;
    int y;

public:
    MyData(int a, int b) : x(a), y(b) {}

    // Copies x; y of the copy starts at 0 and the source's y is not read.
    MyData(const MyData& other) : x(other.x), y(0) {}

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
