// input01: two integers read with >>, one prompt and one statement each,
// echoed in one sentence with their sum.
#include <iostream>

int main()
{
    int x = 0;  // a read that fails leaves 0 here
    int y = 0;

    std::cout << "xの値(整数値)を入力--->";
    std::cin >> x;
    std::cout << "yの値を入力--->";
    std::cin >> y;

    std::cout << "あなたが入力したのは" << x << "と" << y << "ですね!" << std::endl;
    // long long holds the sum of any two ints, where an int sum could overflow.
    std::cout << "その合計は" << static_cast<long long>(x) + y << "です。" << std::endl;
    return 0;
}
