// Checks a form description against the form classes of the program, when the program is built:
//   formcheck FILE
// prints "FILE(line,column): error: what is wrong" and fails if the description would not load.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Unit1.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: formcheck FILE\n", stderr);
        return 2;
    }
    std::string file = WideToUtf8(argv[1]);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: error: cannot be read\n", file.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        TFormObject root = ReadFormDescription(text.str(), file);
        // The program's form classes; each form that it gets adds its own here.
        const TFormClassInfo* const formClasses[] = {&TForm1::FormClassInfo()};
        for (const TFormClassInfo* info : formClasses) {
            if (info->Class.Name != root.ClassName) continue;
            std::unique_ptr<TForm> form = info->Create(nullptr);
            form->ReadDescription(info->Class, text.str(), file);
            return 0;
        }
        throw EFormError(file, root.Where, "the program defines no form class '" + root.ClassName + "'");
    } catch (const EFormError& e) {
        std::fprintf(stderr, "%s(%d,%d): error: %s\n", e.File().c_str(), e.Where().Line, e.Where().Column,
                     e.Message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", file.c_str(), e.what());
    }
    return 1;
}
