// notation02: width pads the next value only, here on the left after
// setf(right, adjustfield); setf with the mask floatfield chooses fixed or
// scientific notation.
#include <iostream>

int main()
{
    const double d1 = 3.14;
    const double d2 = 100000.0;
    const double d3 = -29.123456;

    std::cout << "通常表示" << std::endl;
    std::cout << "d1 = " << d1 << std::endl;
    std::cout << "d2 = " << d2 << std::endl;
    std::cout << "d3 = " << d3 << std::endl;

    std::cout << "右寄せ表示,１０桁表示" << std::endl;
    std::cout.setf(std::ios::right, std::ios::adjustfield);
    // The label is written before width(10), so only the value is padded,
    // and writing the value sets the width back to 0.
    std::cout << "d1 = ";
    std::cout.width(10);
    std::cout << d1 << std::endl;
    std::cout << "d2 = ";
    std::cout.width(10);
    std::cout << d2 << std::endl;
    std::cout << "d3 = ";
    std::cout.width(10);
    std::cout << d3 << std::endl;

    std::cout << "浮動小数点表示" << std::endl;
    std::cout.setf(std::ios::fixed, std::ios::floatfield);
    std::cout << "d1 = " << d1 << std::endl;
    std::cout << "d2 = " << d2 << std::endl;
    std::cout << "d3 = " << d3 << std::endl;

    std::cout << "科学技術計算表示" << std::endl;
    std::cout.setf(std::ios::scientific, std::ios::floatfield);
    std::cout << "d1 = " << d1 << std::endl;
    std::cout << "d2 = " << d2 << std::endl;
    std::cout << "d3 = " << d3 << std::endl;
    return 0;
}
