// budget01: a household account book kept at the console for one run.
// A menu line read with cin.getline decides by its first character; an amount
// line is converted the way atoi does it.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace {

// After cin.getline: true when a line, or the first part of an over-long one,
// is in the buffer; false at the end of input, or when the input cannot be
// read (a closed or unreadable standard input), which ends it just the same.
// The rest of an over-long line is skipped, so the next read starts on a line
// of its own.
bool line_was_read(std::istream& in)
{
    if (in.bad() || (in.fail() && in.eof())) {
        return false;
    }
    if (in.fail()) {  // the buffer is full: the line is longer
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return true;
}

// The text read the way atoi reads it (leading white space, one sign, the
// leading digits, 0 when there are none), but with strtol, so that a value
// too large for an int is refused (false) instead of overflowing.
bool to_int(const char* text, int& value)
{
    errno = 0;
    const long number = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Adds sign times the amount in text to balance; false, with the balance as
// it was, when the amount or the new balance does not fit in an int.
bool add_amount(int& balance, const char* text, int sign)
{
    int amount = 0;
    if (!to_int(text, amount)) {
        return false;
    }
    const long long sum = balance + static_cast<long long>(sign) * amount;
    if (sum < INT_MIN || sum > INT_MAX) {
        return false;
    }
    balance = static_cast<int>(sum);
    return true;
}

// The book itself: the banner, then the menu loop on the balance given,
// until choice 0 or the end of input.
void keep_accounts(int& balance)
{
    char menu[16];    // at most 15 characters of the menu line
    char amount[64];  // at most 63 characters of an amount line

    std::cout << "ポロネシカ家計簿---------------" << std::endl;
    std::cout << std::endl;

    for (;;) {
        std::cout << "1:収入 2:支出 3:残金表示 0:終了 --- ";
        std::cin.getline(menu, 16);
        if (!line_was_read(std::cin)) {
            break;  // end of input ends the book as choice 0 does
        }

        if (menu[0] == '0') {
            break;
        } else if (menu[0] == '1') {
            std::cout << "収入金額 --- ";
            std::cin.getline(amount, 64);
            if (!line_was_read(std::cin)) {
                break;
            }
            if (!add_amount(balance, amount, +1)) {
                std::cout << "入力が不正です" << std::endl;
            }
        } else if (menu[0] == '2') {
            std::cout << "支出金額 --- ";
            std::cin.getline(amount, 64);
            if (!line_was_read(std::cin)) {
                break;
            }
            if (!add_amount(balance, amount, -1)) {
                std::cout << "入力が不正です" << std::endl;
            }
        } else if (menu[0] == '3') {
            std::cout << "残金: " << balance << "円" << std::endl;
        } else {
            std::cout << "入力が不正です" << std::endl;
        }
    }
}

} // namespace

int main()
{
    // The book writes through cout alone, never printf, so its streams need not
    // keep step with C's: cin then reads its input in blocks, not byte by byte.
    // What is written, and when it is flushed (endl, and cout before each read
    // of cin), stays the same.
    std::ios::sync_with_stdio(false);

    int balance = 0;
    keep_accounts(balance);
    return 0;
}
