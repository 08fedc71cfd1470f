// vecmath01: the sum of two vectors written as v1 + v2, through an
// overloaded addition operator.
#include <iostream>

// A vector in the plane; a value that owns nothing, copied as a whole.
class MyVector {
public:
    double x;
    double y;

    MyVector(double x0, double y0) : x(x0), y(y0) {}

    // The sum is a new vector; neither operand changes.
    MyVector operator+(const MyVector& v) const
    {
        return MyVector(x + v.x, y + v.y);
    }
};

int main()
{
    const MyVector v1(1.5, 9.0);
    const MyVector v2(3.0, 2.5);

    const MyVector sum = v1 + v2;

    std::cout << sum.x << std::endl;
    std::cout << sum.y << std::endl;
    return 0;
}
