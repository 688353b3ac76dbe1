// The form-description reader on generated descriptions of the largest size it takes (1 MiB):
// one with a name on every line that must be checked against all before it (properties of one
// object, or objects of one form), and one of the same size and as many names with nothing to
// check (the members of one set). Reading must stay linear: the first two within a small factor
// of the third.
//   readerbench [RUNS]    prints a Markdown table; plain C++, so it builds for any machine
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FormReader.h"

namespace {

// A distinct name for every n: letters, digits, no leading digit.
std::string Name(char first, size_t n)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name(1, first);
    do {
        name += digits[n % 36];
        n /= 36;
    } while (n);
    return name;
}

// Grows a description line by line up to the size limit, leaving room for its tail.
template <class Line>
std::string Generate(const std::string& head, const std::string& tail, Line line, size_t& count)
{
    std::string text = head;
    count = 0;
    for (;;) {
        std::string next = line(count);
        if (text.size() + next.size() + tail.size() > MaxFormDescriptionSize) break;
        text += next;
        ++count;
    }
    return text + tail;
}

struct Case {
    const char* name;
    std::string text;
    size_t names;
};

double MedianMs(const std::string& text, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        TFormObject root = ReadFormDescription(text, "generated.form");
        auto end = std::chrono::steady_clock::now();
        if (root.Name.empty()) std::abort();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<Case> cases(3);
    cases[0].name = "no duplicates to check: one set of many members";
    cases[0].text = Generate("object Form1: TForm1\n  Members = [\n", "    m]\nend\n",
                             [](size_t n) { return "    " + Name('m', n) + ",\n"; }, cases[0].names);
    cases[1].name = "properties of one object, each checked";
    cases[1].text = Generate("object Form1: TForm1\n", "end\n",
                             [](size_t n) { return "  " + Name('p', n) + " = 1\n"; }, cases[1].names);
    cases[2].name = "objects of one form, each name checked";
    cases[2].text = Generate("object Form1: TForm1\n", "end\n",
                             [](size_t n) { return "  object " + Name('b', n) + ": TButton end\n"; }, cases[2].names);

    std::printf("| description (1 MiB) | names | size | read, median of %d | against no checks |\n", runs);
    std::printf("|---|---|---|---|---|\n");
    double base = 0;
    for (const auto& c : cases) {
        double ms = MedianMs(c.text, runs);
        if (base == 0) base = ms;
        std::printf("| %s | %zu | %zu bytes | %.1f ms | %.2f |\n", c.name, c.names, c.text.size(), ms, ms / base);
    }
    return 0;
}
