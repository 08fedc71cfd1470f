// duplicate03: copying an object whose member is a pointer copies the
// pointer, not the int it points to: both objects then share one cell.
#include <iostream>

class MyIntPtr {
    int* p;  // the cell that holds this object's value; owned by the caller

public:
    explicit MyIntPtr(int* cell) : p(cell) {}

    // The copy receives the same address: no new int is made.
    MyIntPtr(const MyIntPtr& other) : p(other.p) {}

    void set_num(int n) { *p = n; }

    void show_num() { std::cout << *p << std::endl; }
};

int main()
{
    int cell = 0;  // defined first, so it outlives both objects

    MyIntPtr p1(&cell);
    p1.set_num(10);

    MyIntPtr p2(p1);  // p2 designates the same cell as p1
    p1.show_num();
    p2.show_num();

    p2.set_num(200);  // stored through the copy, seen through both
    p1.show_num();
    p2.show_num();
    return 0;
}
