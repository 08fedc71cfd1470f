// bodystats01: the total weight and height of three persons. The totals are
// static data members: they belong to the class MyPerson, not to one object,
// so every object adds to the same two totals.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>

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

} // namespace

void MyPerson::input_data()
{
    std::cout << "氏名 --- ";
    std::cin >> std::setw(32) >> name;  // setw: at most 31 bytes and the NUL
    skip_rest_of_word(std::cin);
    check_read();
    std::cout << "体重 --- ";
    std::cin >> weight;
    check_read();
    std::cout << "身長 --- ";
    std::cin >> height;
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
