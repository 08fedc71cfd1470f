// notation01: the manipulators fixed and scientific choose the notation of a
// double, unsetf(scientific) returns to the general one, and setprecision
// sets the digits: significant ones in general notation, digits after the
// point in fixed and scientific notation.
#include <iomanip>
#include <iostream>

int main()
{
    const double a = 12.123458;
    const double b = -15258000000.0;
    const double c = 0.0005;

    std::cout << "通常表示" << std::endl;
    std::cout << "a = " << a << ", b = " << b << ", c = " << c << std::endl;

    std::cout << "fixed表示" << std::endl;
    std::cout << std::fixed << "a = " << a << ", b = " << b << ", c = " << c << std::endl;

    std::cout << "scientific表示" << std::endl;
    std::cout << std::scientific << "a = " << a << ", b = " << b << ", c = " << c << std::endl;

    std::cout << "5桁に指定 + 通常表示" << std::endl;
    std::cout.unsetf(std::ios::scientific);  // fixed was already cleared by scientific
    std::cout << std::setprecision(5) << "a = " << a << ", b = " << b << ", c = " << c
              << std::endl;

    std::cout << "5桁に指定 + 科学技術計算表示" << std::endl;
    std::cout << std::scientific << "a = " << a << ", b = " << b << ", c = " << c << std::endl;
    return 0;
}
