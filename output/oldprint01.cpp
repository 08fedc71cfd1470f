// oldprint01: two lines written with printf alone, an int through %d and a
// double through %f, which always gives six digits after the point.
#include <cstdio>

int main()
{
    int a = 10;
    double b = 0.25;
    std::printf("a = %d b = %f\n", a, b);

    a = a * 2;
    b = b * 2;
    std::printf("a = %d b = %f\n", a, b);
    return 0;
}
