// bodystats01: the total weight and height of three persons. The totals are
// static data members: they belong to the class MyPerson, not to one object,
// so every object adds to the same two totals.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

class MyPerson {
    char name[32] = "";  // one word, at most 31 bytes
    double weight = 0.0;
    double height = 0.0;

public:
    static double total_weight;
    static double total_height;

    void input_data();
};

// The static members are defined once, outside the class, and start at 0.
double MyPerson::total_weight = 0.0;
double MyPerson::total_height = 0.0;

namespace {

// Ends the program with status 1 and the message on standard error. cerr is
// tied to cout, so the prompts written so far come out first.
[[noreturn]] void refuse(const char* message)
{
    std::cerr << message << std::endl;
    std::exit(1);
}

// Ends the program when the read before failed: no number, or no input left.
void check_read()
{
    if (!std::cin) {
        refuse(std::cin.eof() ? "3人分が入力される前に入力が終わりました"
                              : "体重または身長を数値として読み取れません");
    }
}

// A word longer than the array is cut by setw; the rest of it is read and
// dropped here, so that it is never taken as the weight. (peek gives a
// character as a non-negative int, which isspace takes as it is.)
void skip_rest_of_word(std::istream& in)
{
    while (in.peek() != std::char_traits<char>::eof() && !std::isspace(in.peek())) {
        in.ignore();
    }
}

// Reads a decimal number as GCC's runtime reads a double with >>: after
// white space, a sign, digits with at most one point and an exponent, as far
// as they go, so "10cm" is 10 and "cm" stays unread. (libc++'s >> would take
// the c as well and fail, and would read inf and hexadecimal numbers.) The
// text is converted by strtod; no number, or one too large for a double,
// sets failbit.
std::istream& read_decimal(std::istream& in, double& value)
{
    std::string text;
    const auto next_is = [&in](const char* chars) {
        if (!in.good()) {
            return false;  // at the end of input: peek would set failbit
        }
        const int c = in.peek();
        return c > 0 && std::strchr(chars, c) != nullptr;
    };
    const auto take = [&in, &text] { text += static_cast<char>(in.get()); };

    in >> std::ws;
    bool digits = false;
    if (next_is("+-")) {
        take();
    }
    for (; next_is("0123456789"); digits = true) {
        take();
    }
    if (next_is(".")) {
        take();
        for (; next_is("0123456789"); digits = true) {
            take();
        }
    }
    if (digits && next_is("eE")) {
        take();
        if (next_is("+-")) {
            take();
        }
        while (next_is("0123456789")) {
            take();
        }
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (!digits || *end != '\0' || std::isinf(number)) {
        in.setstate(std::ios_base::failbit);
    } else {
        value = number;
    }
    return in;
}

} // namespace

void MyPerson::input_data()
{
    std::cout << "氏名 --- ";
    std::cin >> std::setw(32) >> name;  // setw: at most 31 bytes and the NUL
    skip_rest_of_word(std::cin);
    check_read();
    std::cout << "体重 --- ";
    read_decimal(std::cin, weight);
    check_read();
    std::cout << "身長 --- ";
    read_decimal(std::cin, height);
    check_read();
    total_weight += weight;  // the class's totals, shared by every object
    total_height += height;
}

int main()
{
    MyPerson persons[3];

    for (MyPerson& person : persons) {
        person.input_data();
    }
    // A total too large for a double is refused rather than shown as inf.
    if (!std::isfinite(MyPerson::total_weight) || !std::isfinite(MyPerson::total_height)) {
        refuse("合計が大きすぎて計算できません");
    }

    std::cout << "体重の合計は" << MyPerson::total_weight << "です" << std::endl;
    std::cout << "身長の合計は" << MyPerson::total_height << "です" << std::endl;
    return 0;
}
