// vecmath02: difference and dot product of two vectors, and both combined
// with a sum in one expression, through overloaded operators.
#include <iostream>

// A vector in the plane; a value that owns nothing, copied as a whole.
class MyVector {
public:
    double x;
    double y;

    MyVector(double x0, double y0) : x(x0), y(y0) {}

    // Every operator gives a new value and leaves both operands as they are,
    // so v1 can stand twice in one expression.
    MyVector operator+(const MyVector& v) const
    {
        return MyVector(x + v.x, y + v.y);
    }

    // The left operand minus the right one.
    MyVector operator-(const MyVector& v) const
    {
        return MyVector(x - v.x, y - v.y);
    }

    // Vector times vector is a number: the dot product.
    double operator*(const MyVector& v) const
    {
        return x * v.x + y * v.y;
    }
};

int main()
{
    const MyVector v1(1.5, 9.0);
    const MyVector v2(3.0, 2.5);
    const MyVector v3(-1.0, -5.5);

    const MyVector diff = v1 - v2;
    std::cout << "v1 - v2 = (" << diff.x << ", " << diff.y << ")" << std::endl;

    std::cout << "v1 * v2 = " << v1 * v2 << std::endl;

    std::cout << "(v1 + v2) * (v1 - v3) = " << (v1 + v2) * (v1 - v3) << std::endl;
    return 0;
}
