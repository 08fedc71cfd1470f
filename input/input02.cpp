// input02: two integers read by one statement, two >> applied to cin in a
// row; any white space, line ends included, may separate them.
#include <iostream>

int main()
{
    int x = 0;  // a read that fails leaves 0 here
    int y = 0;

    std::cout << "x yを入力してください";
    std::cin >> x >> y;

    std::cout << "x = " << x << ", y = " << y << std::endl;
    return 0;
}
