// input03: one character read with >> and echoed, twice. >> into a char skips
// white space and takes the next single byte, so one line can answer both.
#include <iostream>

int main()
{
    char c = ' ';  // echoed as it is when the input has ended

    std::cout << "１文字入力---";
    std::cin >> c;
    std::cout << "入力文字: " << c << '\n';

    std::cout << "１文字入力---";
    std::cin >> c;
    std::cout << "入力文字: " << c << '\n';
    return 0;
}
