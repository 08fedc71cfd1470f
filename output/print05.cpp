// print05: printf and cout mixed, and three ways of ending a line with cout.
// cout stays synchronized with printf, so the lines keep statement order.
#include <cstdio>
#include <iostream>

int main()
{
    std::printf("今日は良い天気です\n");                        // newline at the end of the format
    std::cout << "明日も良い天気でしょう" << std::endl;          // newline and a flush
    std::cout << "明後日の天気はわかりません" << '\n';           // a newline char, no flush
    std::cout << "その次の日はもっとわかりません\n";             // newline inside the literal, no flush
    return 0;
}
