// vecmath04: scalar products mixed with sum, difference and dot product.
// The symbol * has three meanings here, chosen by the operand types.
#include <iostream>

// A vector in the plane; a value that owns nothing, copied as a whole.
class MyVector {
public:
    double x;
    double y;

    MyVector(double x0, double y0) : x(x0), y(y0) {}

    // Every operator gives a new value and leaves both operands as they are.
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

    // Vector times number is a vector.
    MyVector operator*(double k) const
    {
        return MyVector(x * k, y * k);
    }
};

// Number times vector is a vector too; a non-member, since the left operand
// is a double. Static: it belongs to this program alone.
static MyVector operator*(double k, const MyVector& v)
{
    return MyVector(k * v.x, k * v.y);
}

int main()
{
    const MyVector v1(2.0, 3.0);
    const MyVector v2(4.0, 6.0);

    const MyVector left = 2.0 * v1;
    std::cout << "2.0 * v1 = (" << left.x << ", " << left.y << ")" << std::endl;

    const MyVector right = v1 * 2.0;
    std::cout << "v1 * 2.0 = (" << right.x << ", " << right.y << ")" << std::endl;

    // Left to right: (2.0 * (v1 + v2)) is a vector, then its dot product with v1 - v2.
    std::cout << "2.0 * (v1 + v2) * (v1 - v2) = " << 2.0 * (v1 + v2) * (v1 - v2) << std::endl;

    // The dot product first, then a plain product of two doubles.
    std::cout << "2.0 * ((v1 - v2) * (v1 + v2)) = " << 2.0 * ((v1 - v2) * (v1 + v2)) << std::endl;
    return 0;
}
