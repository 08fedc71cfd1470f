// derive02: one structure derived from another. The inherited member and the
// structure's own member are reached through the object in the same way.
#include <iostream>

struct MyBaseStruct {
    int a;
};

// A structure derives publicly by default.
struct MyDerivedStruct : MyBaseStruct {
    int b;
};

int main()
{
    MyDerivedStruct s;
    s.a = 5;   // inherited from MyBaseStruct
    s.b = 10;  // its own

    std::cout << "s.a = " << s.a << std::endl;
    std::cout << "s.b = " << s.b << std::endl;

    return 0;
}
