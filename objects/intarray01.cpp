// intarray01: an object that owns an array taken from the free store.
// The constructors take the array with new[], the destructor gives it back
// with delete[], and each step says so on the console.
#include <cstddef>
#include <iostream>

class MyIntArray {
    int* pn;  // first element of the array this object owns
    int num;  // number of elements of that array

public:
    MyIntArray();
    explicit MyIntArray(int n);
    ~MyIntArray();

    // The object is the only owner of its array: a copy would release it twice.
    MyIntArray(const MyIntArray&) = delete;
    MyIntArray& operator=(const MyIntArray&) = delete;

    int input_array();
    int show_array();
};

// The () after new int[5] sets every element to 0, so an element whose read
// failed still holds a defined value.
MyIntArray::MyIntArray()
{
    pn = new int[5]();
    num = 5;
    std::cout << "int型5個分の領域を確保しました" << std::endl;
}

MyIntArray::MyIntArray(int n)
{
    // new[] takes its count as a std::size_t, an unsigned type: the cast says so.
    pn = new int[static_cast<std::size_t>(n)]();
    num = n;
    std::cout << "int型" << n << "個分の領域を確保しました" << std::endl;
}

MyIntArray::~MyIntArray()
{
    delete[] pn;
    std::cout << "int型" << num << "個分の領域を開放しました!" << std::endl;
}

int MyIntArray::input_array()
{
    for (int i = 0; i < num; i++) {
        std::cout << i + 1 << "番目の整数値 --- ";
        // A failed read leaves 0, also for a number too large for an int
        // (which the stream would otherwise store as the nearest limit).
        if (!(std::cin >> pn[i])) {
            pn[i] = 0;
        }
    }
    return 0;
}

int MyIntArray::show_array()
{
    for (int i = 0; i < num; i++) {
        std::cout << "pn[" << i << "] = " << pn[i] << std::endl;
    }
    return 0;
}

int main()
{
    MyIntArray a;     // 5 elements
    MyIntArray b(2);  // 2 elements

    a.input_array();
    a.show_array();
    b.input_array();
    b.show_array();
    return 0;  // b is destroyed first, then a
}
