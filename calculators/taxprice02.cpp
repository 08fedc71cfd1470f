// taxprice02: a price with tax at 5% and at 10%, from two functions of one
// name, told apart by their parameter lists: one takes the price and the rate,
// the other takes the price alone and applies 5%.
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

// The price times the rate, with the fraction of a yen dropped.
int price_with_tax(int price, double rate)
{
    const double amount = price * rate;
    // Converting a double outside the range of int would be undefined.
    if (!(amount > INT_MIN - 1.0 && amount < INT_MAX + 1.0)) {
        refuse("税込み価格が大きすぎて計算できません");
    }
    return static_cast<int>(amount);
}

// The price with 5% tax: the overload above, called with the rate 1.05.
int price_with_tax(int price)
{
    return price_with_tax(price, 1.05);
}

} // namespace

int main()
{
    int price = 0;

    std::cout << "定価(税抜き)--> ";
    std::cin >> price;
    if (!std::cin) {
        refuse(std::cin.eof() ? "定価が入力される前に入力が終わりました"
                              : "定価を整数として読み取れません");
    }

    // Both prices are worked out first, so that a refused one leaves no line.
    const int with_5 = price_with_tax(price);  // the price alone: the one-parameter overload
    const int with_10 = price_with_tax(price, 1.1);
    std::cout << "税込み(5%)価格は" << with_5 << "円です" << std::endl;
    std::cout << "税込み(10%)価格は" << with_10 << "円です" << std::endl;
    return 0;
}
