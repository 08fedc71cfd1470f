// generic01: a function template. show_values is written once and the
// compiler makes a version for the type of its arguments; here three texts,
// so T is a pointer to constant characters and each is written as its text.
#include <iostream>

template <typename T>
void show_values(T first, T second, T third)
{
    std::cout << first << ", " << second << ", " << third << std::endl;
}

int main()
{
    std::cout << 1.25 << std::endl;  // a double

    show_values("今日は", "良い", "天気です");

    std::cout << 5 << ", " << 6 << std::endl;  // two ints

    return 0;
}
