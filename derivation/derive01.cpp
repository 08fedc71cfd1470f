// derive01: single inheritance. The base part of an object is built before
// the derived part and torn down after it; the derived class reaches the
// protected members of its base but not the private one.
#include <iostream>

class MyBase {
    int a;  // private: only MyBase's own functions see it

protected:
    int b;  // protected: MyDerived may read and change these two
    int c;

public:
    MyBase()
    {
        std::cout << "MyBaseクラスのコンストラクタが呼ばれました!" << std::endl;
        a = 10;
        b = 20;
        c = 30;
    }

    ~MyBase()
    {
        std::cout << "MyBaseクラスのデストラクタが呼ばれました!" << std::endl;
    }

    void show_data()
    {
        std::cout << "a = " << a << std::endl;
        std::cout << "b = " << b << std::endl;
        std::cout << "c = " << c << std::endl;
    }
};

// Public derivation: main may call show_data() on a MyDerived object.
class MyDerived : public MyBase {
    int d;

public:
    // Runs once the MyBase constructor has finished.
    MyDerived()
    {
        std::cout << "派生クラスのコンストラクタが呼ばれました!" << std::endl;
        b = 200;
        c = 300;
        d = 400;
        // a is private to MyBase: it cannot be changed here and keeps 10.
    }

    // The MyBase destructor runs after this one.
    ~MyDerived()
    {
        std::cout << "派生クラスのデストラクタが呼ばれました!" << std::endl;
    }

    void show_myderived()
    {
        std::cout << "b = " << b << std::endl;
        std::cout << "c = " << c << std::endl;
        std::cout << "d = " << d << std::endl;
    }
};

int main()
{
    MyDerived obj;

    std::cout << "派生クラスのshow_myderived()をよびだします" << std::endl;
    obj.show_myderived();

    // The base's own function sees the values the derived constructor stored.
    std::cout << "基本クラスのshow_data()を呼び出します" << std::endl;
    obj.show_data();

    return 0;
}
