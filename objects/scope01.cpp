// scope01: a counting loop; its counter i exists only inside the loop.
#include <iostream>

int main()
{
    for (int i = 0; i < 5; i++) {
        std::cout << i << std::endl;
    }
    return 0;
}
