// area01: the area of a circle, a rectangle or a trapezoid, chosen from a menu.
// Three functions share the name area; the compiler picks one by the number
// of double arguments in the call.
#include <cctype>
#include <cmath>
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

// A word longer than the array is cut by setw; the rest of it is read and
// dropped here, so that it never answers a later prompt.
void skip_rest_of_word(std::istream& in)
{
    while (in.peek() != std::char_traits<char>::eof()
           && !std::isspace(static_cast<unsigned char>(in.peek()))) {
        in.ignore();
    }
}

// Reads one dimension; false, with a line on standard error, when no number
// could be read (not a number, out of range, or the end of input).
bool read_dimension(double& value)
{
    if (std::cin >> value) {
        return true;
    }
    if (std::cin.eof()) {
        std::cerr << "数値が入力される前に入力が終わりました" << std::endl;
    } else {
        std::cerr << "数値として読み取れない入力です" << std::endl;
    }
    return false;
}

// An area too large for a double is refused rather than shown as inf.
bool area_fits(double value)
{
    if (std::isfinite(value)) {
        return true;
    }
    std::cerr << "面積が大きすぎて計算できません" << std::endl;
    return false;
}

} // namespace

int main()
{
    char choice[16] = "";  // one word; only its first character counts

    for (;;) {
        std::cout << "1:円 2:長方形 3: 台形 ---> ";
        if (!(std::cin >> std::setw(16) >> choice)) {
            return 0;  // the input has ended: no shape was chosen
        }
        skip_rest_of_word(std::cin);
        if (choice[0] == '1' || choice[0] == '2' || choice[0] == '3') {
            break;
        }
        std::cin.clear();  // refused without a message: ask again
    }

    if (choice[0] == '1') {
        double radius = 0.0;
        std::cout << "半径 = ";
        if (!read_dimension(radius)) {
            return 1;
        }
        const double s = area(radius);
        if (!area_fits(s)) {
            return 1;
        }
        std::cout << "円の面積は " << s << std::endl;
    } else if (choice[0] == '2') {
        double tate = 0.0;
        double yoko = 0.0;
        std::cout << "縦 = ";
        if (!read_dimension(tate)) {
            return 1;
        }
        std::cout << "横 = ";
        if (!read_dimension(yoko)) {
            return 1;
        }
        const double s = area(tate, yoko);
        if (!area_fits(s)) {
            return 1;
        }
        std::cout << "長方形の面積は " << s << std::endl;
    } else {
        double upper = 0.0;
        double lower = 0.0;
        double height = 0.0;
        std::cout << "上底 = ";
        if (!read_dimension(upper)) {
            return 1;
        }
        std::cout << "下底 = ";
        if (!read_dimension(lower)) {
            return 1;
        }
        std::cout << "高さ = ";
        if (!read_dimension(height)) {
            return 1;
        }
        const double s = area(upper, lower, height);
        if (!area_fits(s)) {
            return 1;
        }
        std::cout << "台形の面積は " << s << std::endl;
    }
    return 0;
}
