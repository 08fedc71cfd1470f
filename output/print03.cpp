// print03: text literals joined with an int, a double and a char in one
// output statement each.
#include <iostream>

int main()
{
    std::cout << "私は" << 20 << "歳です。" << std::endl;
    std::cout << "彼は" << 30 << "歳です。" << std::endl;
    std::cout << "円周率は" << 3.14 << "です。" << std::endl;
    std::cout << "彼女の名前は" << "佐藤" << "さんで、彼の名前は" << "田中" << "さんで、ともに" << 20
              << "歳です。" << std::endl;
    // A char goes through the character inserter: the letter, not its code.
    std::cout << 'a' << std::endl;
    return 0;
}
