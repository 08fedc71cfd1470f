// taxprice02: a price with tax at 5% and at 10%, from two functions of one
// name: the one that takes the price alone applies 5%, the other applies the
// rate it is given.
#include <iostream>
#include <limits>

namespace {

// The price with 5% tax, with the fraction of a yen dropped.
int price_with_tax(int price)
{
    return static_cast<int>(price * 1.05);
}

// The price times the rate, with the fraction of a yen dropped.
int price_with_tax(int price, double rate)
{
    return static_cast<int>(price * rate);
}

// Whether the price times the rate has a result that an int can hold;
// converting a double outside that range to int would be undefined.
bool fits_in_int(int price, double rate)
{
    const double product = price * rate;
    return product > std::numeric_limits<int>::min() - 1.0
        && product < std::numeric_limits<int>::max() + 1.0;
}

} // namespace

int main()
{
    int price = 0;

    std::cout << "定価(税抜き)--> ";
    std::cin >> price;
    if (!std::cin) {
        if (std::cin.eof()) {
            std::cerr << "定価が入力される前に入力が終わりました" << std::endl;
        } else {
            std::cerr << "定価を整数として読み取れません" << std::endl;
        }
        return 1;
    }
    // Both prices must fit before either line is written.
    if (!fits_in_int(price, 1.05) || !fits_in_int(price, 1.1)) {
        std::cerr << "税込み価格が大きすぎて計算できません" << std::endl;
        return 1;
    }

    std::cout << "税込み(5%)価格は" << price_with_tax(price) << "円です" << std::endl;
    std::cout << "税込み(10%)価格は" << price_with_tax(price, 1.1) << "円です" << std::endl;
    return 0;
}
