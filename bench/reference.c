/* The account book's menu loop in plain C, as a yardstick for budget01 and
 * budget02: the same prompts, the same reads of the same line lengths, the
 * same flushes (before each read and after each line that ends with endl
 * there), and the same output, byte for byte. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* fgets of at most size - 1 characters; the rest of a longer line is skipped.
 * Returns 0 at the end of input. */
static int read_line(char *buf, int size)
{
    if (fgets(buf, size, stdin) == NULL) {
        return 0;
    }
    char *end = strchr(buf, '\n');
    if (end != NULL) {
        *end = '\0';
    } else {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    return 1;
}

static int add_amount(int *balance, const char *text, int sign)
{
    errno = 0;
    long amount = strtol(text, NULL, 10);
    if (errno == ERANGE || amount < INT_MIN || amount > INT_MAX) {
        return 0;
    }
    long long sum = *balance + (long long)sign * amount;
    if (sum < INT_MIN || sum > INT_MAX) {
        return 0;
    }
    *balance = (int)sum;
    return 1;
}

int main(void)
{
    int balance = 0;
    char menu[16];
    char amount[64];

    fputs("ポロネシカ家計簿---------------\n", stdout);
    fflush(stdout);
    fputs("\n", stdout);
    fflush(stdout);
    for (;;) {
        fputs("1:収入 2:支出 3:残金表示 0:終了 --- ", stdout);
        fflush(stdout);
        if (!read_line(menu, sizeof menu) || menu[0] == '0') {
            break;
        }
        if (menu[0] == '1' || menu[0] == '2') {
            fputs(menu[0] == '1' ? "収入金額 --- " : "支出金額 --- ", stdout);
            fflush(stdout);
            if (!read_line(amount, sizeof amount)) {
                break;
            }
            if (!add_amount(&balance, amount, menu[0] == '1' ? 1 : -1)) {
                fputs("入力が不正です\n", stdout);
                fflush(stdout);
            }
        } else if (menu[0] == '3') {
            printf("残金: %d円\n", balance);
            fflush(stdout);
        } else {
            fputs("入力が不正です\n", stdout);
            fflush(stdout);
        }
    }
    return 0;
}
