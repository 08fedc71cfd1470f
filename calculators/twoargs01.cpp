// twoargs01: a function of two int arguments, called with a value read from
// the console and a fixed second value.
#include <iostream>
#include <limits>

namespace {

// The first argument times the square of the second.
int func(int a, int b)
{
    return a * b * b;
}

} // namespace

int main()
{
    int n = 0;

    std::cout << "整数値を入力 ---";
    std::cin >> n;
    if (!std::cin) {
        if (std::cin.eof()) {
            std::cerr << "整数値が入力される前に入力が終わりました" << std::endl;
        } else {
            std::cerr << "整数値として読み取れません" << std::endl;
        }
        return 1;
    }
    // func(n, 20) is 400 times n; an n for which that overflows an int is refused.
    const long long product = 400LL * n;
    if (product < std::numeric_limits<int>::min() || product > std::numeric_limits<int>::max()) {
        std::cerr << "結果が大きすぎて計算できません" << std::endl;
        return 1;
    }

    std::cout << "func(n ,20)の結果: " << func(n, 20) << std::endl;
    return 0;
}
