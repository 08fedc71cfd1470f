// vecmath03: a vector times a scalar, with the scalar on either side.
// 2.0 * v1 needs a non-member operator, since its left operand is no vector.
#include <iostream>

// A vector in the plane; a value that owns nothing, copied as a whole.
class MyVector {
public:
    double x;
    double y;

    MyVector(double x0, double y0) : x(x0), y(y0) {}

    // v1 * 2.0: the vector on the left, so a member will do.
    MyVector operator*(double k) const
    {
        return MyVector(x * k, y * k);
    }
};

// 2.0 * v1: a double on the left, so this one must be a non-member.
// Static: it belongs to this program alone.
static MyVector operator*(double k, const MyVector& v)
{
    return MyVector(k * v.x, k * v.y);
}

int main()
{
    const MyVector v1(2.0, 3.0);

    const MyVector left = 2.0 * v1;
    std::cout << "2.0 * v1 = (" << left.x << ", " << left.y << ")" << std::endl;

    const MyVector right = v1 * 2.0;
    std::cout << "v1 * 2.0 = (" << right.x << ", " << right.y << ")" << std::endl;
    return 0;
}
