// print06: what cout writes depends on the type of the value: an int or a
// double quotient, a whole double, a value through a pointer, an address,
// chars against a string, and 65 as an int and as a char.
#include <iostream>

int main()
{
    int a = 100;
    int* pt = &a;
    double d = 3.0;

    std::cout << "10 / 3 = " << 10 / 3 << std::endl;                       // int division: 3
    std::cout << "10 / 3 = " << static_cast<double>(10 / 3) << std::endl;  // converted after: 3
    std::cout << "10 / 3 = " << 10.0 / 3 << std::endl;                     // a double operand
    std::cout << "10 / 3 = " << 10 / 3.0 << std::endl;                     // the other operand
    std::cout << "d = " << d << std::endl;                                 // 3.0 is written 3
    std::cout << "*pt = " << *pt << std::endl;
    std::cout << "変数aのアドレス: " << pt << std::endl;                   // pt holds a's address
    std::cout << 'a' << std::endl;
    std::cout << 'b' << std::endl;
    std::cout << 'c' << std::endl;
    std::cout << "abc" << std::endl;                                       // the characters
    std::cout << static_cast<const void*>("abc") << std::endl;             // where they are stored
    std::cout << 65 << std::endl;
    std::cout << static_cast<char>(65) << std::endl;                       // the letter A
    return 0;
}
