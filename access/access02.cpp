// access02: one free function that is a friend of two classes reads the
// private member of each.
#include <cstring>
#include <iostream>

class MyDog;  // show_cry names it before it is defined

class MyCat {
    char cry[16] = {};  // cleared, so that copying the object copies no unset bytes

public:
    MyCat()
    {
        static constexpr char text[] = "ニャー、ニャー";
        static_assert(sizeof text <= sizeof cry, "the cry must fit in its array");
        std::strcpy(cry, text);
    }

    friend void show_cry(MyCat c, MyDog d);
};

class MyDog {
    char cry[16] = {};

public:
    MyDog()
    {
        static constexpr char text[] = "ワンワン";
        static_assert(sizeof text <= sizeof cry, "the cry must fit in its array");
        std::strcpy(cry, text);
    }

    friend void show_cry(MyCat c, MyDog d);
};

// A friend of both classes, so it may read both private arrays. It takes
// copies of the objects, arrays included.
void show_cry(MyCat c, MyDog d)
{
    std::cout << "猫は" << c.cry << "となきます" << std::endl;
    std::cout << "犬は" << d.cry << "となきます" << std::endl;
}

int main()
{
    const MyCat cat;
    const MyDog dog;

    show_cry(cat, dog);
    return 0;
}
