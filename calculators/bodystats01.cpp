// bodystats01: the total weight and height of three persons. The totals are
// static data members: they belong to the class MyPerson, not to one object,
// so every object adds to the same two totals.
#include <cctype>
#include <cmath>
#include <iomanip>
#include <iostream>

namespace {

// A word longer than the array is cut by setw; the rest of it is read and
// dropped here, so that it is never taken as the weight.
void skip_rest_of_word(std::istream& in)
{
    while (in.peek() != std::char_traits<char>::eof()
           && !std::isspace(static_cast<unsigned char>(in.peek()))) {
        in.ignore();
    }
}

} // namespace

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

// A read that fails ends the questions for this person and adds nothing;
// the fail state of cin tells main.
void MyPerson::input_data()
{
    std::cout << "氏名 --- ";
    std::cin >> std::setw(32) >> name;  // setw: at most 31 bytes and the NUL
    skip_rest_of_word(std::cin);
    if (!std::cin) {
        return;
    }
    std::cout << "体重 --- ";
    if (!(std::cin >> weight)) {
        return;
    }
    std::cout << "身長 --- ";
    if (!(std::cin >> height)) {
        return;
    }
    total_weight += weight;
    total_height += height;
}

int main()
{
    MyPerson persons[3];

    for (MyPerson& person : persons) {
        person.input_data();
        if (!std::cin) {
            if (std::cin.eof()) {
                std::cerr << "3人分が入力される前に入力が終わりました" << std::endl;
            } else {
                std::cerr << "体重または身長を数値として読み取れません" << std::endl;
            }
            return 1;
        }
    }
    // A total too large for a double is refused rather than shown as inf.
    if (!std::isfinite(MyPerson::total_weight) || !std::isfinite(MyPerson::total_height)) {
        std::cerr << "合計が大きすぎて計算できません" << std::endl;
        return 1;
    }

    std::cout << "体重の合計は" << MyPerson::total_weight << "です" << std::endl;
    std::cout << "身長の合計は" << MyPerson::total_height << "です" << std::endl;
    return 0;
}
