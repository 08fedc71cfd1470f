// twoargs01: a function of two int arguments, called with a value read from
// the console and a fixed second value.
#include <climits>
#include <cstdlib>
#include <iostream>

namespace {

// Ends the program with status 1 and the message on standard error. cerr is
// tied to cout, so the prompt written so far comes out first.
[[noreturn]] void refuse(const char* message)
{
    std::cerr << message << std::endl;
    std::exit(1);
}

// The first argument times the square of the second.
int func(int a, int b)
{
    // In long long a * b * b cannot overflow for any int a while b lies
    // within -65535 to 65535 (here it is 20); in an int it could.
    const long long product = static_cast<long long>(a) * b * b;
    if (product < INT_MIN || product > INT_MAX) {
        refuse("結果が大きすぎて計算できません");
    }
    return static_cast<int>(product);
}

} // namespace

int main()
{
    int n = 0;

    std::cout << "整数値を入力 ---";
    std::cin >> n;
    if (!std::cin) {
        refuse(std::cin.eof() ? "整数値が入力される前に入力が終わりました"
                              : "整数値として読み取れません");
    }

    const int result = func(n, 20);  // worked out before the result text is written
    std::cout << "func(n ,20)の結果: " << result << std::endl;
    return 0;
}
