// area01: the area of a circle, a rectangle or a trapezoid, chosen from a menu.
// Three functions share the name area; the compiler picks one by the number
// of double arguments in the call.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>

namespace {

// A circle of radius r, with 3.14 for pi.
double area(double r)
{
    return r * r * 3.14;
}

// A rectangle of sides a and b.
double area(double a, double b)
{
    return a * b;
}

// A trapezoid of bases a and b and height h.
double area(double a, double b, double h)
{
    return (a + b) * h * 0.5;
}

// Ends the program with status 1 and the message on standard error. cerr is
// tied to cout, so the prompts written so far come out first.
[[noreturn]] void refuse(const char* message)
{
    std::cerr << message << std::endl;
    std::exit(1);
}

// Reads one dimension, or ends the program when no number could be read
// (not a number, out of range, or the end of input).
double read_dimension()
{
    double value = 0.0;
    if (!(std::cin >> value)) {
        refuse(std::cin.eof() ? "数値が入力される前に入力が終わりました"
                              : "数値として読み取れない入力です");
    }
    return value;
}

// Writes one result line; an area too large for a double is refused rather
// than shown as inf.
void print_area(const char* text, double s)
{
    if (!std::isfinite(s)) {
        refuse("面積が大きすぎて計算できません");
    }
    std::cout << text << s << std::endl;
}

// A word longer than the array is cut by setw; the rest of it is read and
// dropped here, so that it never answers a later prompt. (peek gives a
// character as a non-negative int, which isspace takes as it is.)
void skip_rest_of_word(std::istream& in)
{
    while (in.peek() != std::char_traits<char>::eof() && !std::isspace(in.peek())) {
        in.ignore();
    }
}

// Writes the menu until a word that starts with 1, 2 or 3 is typed and
// returns that character; '\0' once the input has ended.
char choose_shape()
{
    char choice[16] = "";  // one word; only its first character counts
    for (;;) {
        std::cout << "1:円 2:長方形 3: 台形 ---> ";
        if (!(std::cin >> std::setw(16) >> choice)) {
            return '\0';
        }
        skip_rest_of_word(std::cin);
        if (choice[0] == '1' || choice[0] == '2' || choice[0] == '3') {
            return choice[0];
        }
        std::cin.clear();  // refused without a message: ask again
    }
}

} // namespace

int main()
{
    const char shape = choose_shape();

    if (shape == '1') {
        std::cout << "半径 = ";
        const double radius = read_dimension();
        print_area("円の面積は ", area(radius));
    } else if (shape == '2') {
        std::cout << "縦 = ";
        const double tate = read_dimension();
        std::cout << "横 = ";
        const double yoko = read_dimension();
        print_area("長方形の面積は ", area(tate, yoko));
    } else if (shape == '3') {
        std::cout << "上底 = ";
        const double upper = read_dimension();
        std::cout << "下底 = ";
        const double lower = read_dimension();
        std::cout << "高さ = ";
        const double height = read_dimension();
        print_area("台形の面積は ", area(upper, lower, height));
    }
    return 0;  // also when the input ended at the menu, with no shape chosen
}
