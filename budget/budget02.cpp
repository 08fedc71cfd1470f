// budget02: the account book of budget01 with a balance that survives from
// one run to the next. A MyBalance object reads kakei.txt in its constructor
// and writes it back in its destructor.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "safe_save.h"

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

// Whether the first word of the book, read into word, is a balance as the
// destructor writes one: an optional minus sign and decimal digits (none in
// an empty book, which holds 0). next is the character after the word: a
// word that filled the buffer and goes on is longer than any balance. A NUL
// byte ends the word, as it ends the text in word.
bool is_balance(const char* word, int next)
{
    const std::size_t length = std::strlen(word);
    if (length == 15 && next != EOF && next != '\0' && !std::isspace(next)) {
        return false;
    }
    const char* digits = word[0] == '-' ? word + 1 : word;
    const std::size_t count = std::strspn(digits, "0123456789");
    return digits[count] == '\0' && (count > 0 || length == 0);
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

class MyBalance {
public:
    MyBalance();
    ~MyBalance();
    MyBalance(const MyBalance&) = delete;
    MyBalance& operator=(const MyBalance&) = delete;

    int balance;

    // A destructor cannot return a result: it leaves word of a failed save
    // here, for main to turn into the exit status.
    static bool save_failed;
};

bool MyBalance::save_failed = false;

// Takes the balance from the first word of kakei.txt; 0 when there is no file.
// read_file opens the book by the same rules as the save (safesave/): it
// never waits on a FIFO and follows no link that someone else may have
// planted. Its text is then read as a stream, word by word. A book that is
// there but cannot be read ends the program before the menu: the destructor
// would write over it what this session typed.
MyBalance::MyBalance() : balance(0)
{
    std::string text;
    const ReadResult result = read_file("kakei.txt", text);
    if (result == ReadResult::not_readable) {
        std::cerr << "kakei.txt を読めないため、残金を読み込めませんでした" << std::endl;
        std::exit(1);
    } else if (result == ReadResult::failed) {
        std::cerr << "kakei.txt から残金を読み込めませんでした" << std::endl;
        std::exit(1);
    }
    std::istringstream in(text);  // empty when there is no file
    char word[16] = "";
    in >> std::setw(16) >> word;  // setw keeps the word within the buffer: 15 characters and the NUL
    // A book edited by hand may hold something else; the destructor would
    // write over it, so the program ends instead, the book untouched.
    if (!is_balance(word, in.peek()) || !to_int(word, balance)) {
        std::cerr << "kakei.txt の先頭が残金の数ではないため、残金を読み込めませんでした" << std::endl;
        std::exit(1);
    }
}

// Writes the balance back to kakei.txt. replace_file (safesave/) puts a new
// file in the old one's place only once it is complete, or rewrites the old
// one so that it is whole throughout, so a save that fails leaves the balance
// saved before as it was.
MyBalance::~MyBalance()
{
    std::ostringstream out;
    out << balance;
    const ReplaceResult result = replace_file("kakei.txt", out.str());
    if (result == ReplaceResult::not_writable) {
        std::cerr << "kakei.txt に書き込めないため、残金を保存できませんでした" << std::endl;
    } else if (result == ReplaceResult::failed) {
        std::cerr << "kakei.txt に残金を保存できませんでした" << std::endl;
    }
    save_failed = result != ReplaceResult::replaced;
}

int main()
{
    // The book writes through cout alone, never printf, so its streams need not
    // keep step with C's: cin then reads its input in blocks, not byte by byte.
    // What is written, and when it is flushed (endl, and cout before each read
    // of cin), stays the same.
    std::ios::sync_with_stdio(false);

    {
        MyBalance mb;  // reads kakei.txt before anything is written
        keep_accounts(mb.balance);
    }  // mb is destroyed here and writes kakei.txt

    return MyBalance::save_failed ? 1 : 0;
}
