// Any input gives a form tree or an EFormError that points into the text; nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FormReader.h"

namespace {
// Lines and columns of the text's end: every position a reader reports lies within them.
int Lines(std::string_view text)
{
    int lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

void CheckTree(const TFormObject& object, int depth, int lines)
{
    Check(depth <= MaxFormNesting);
    Check(object.Where.Line >= 1 && object.Where.Line <= lines && object.Where.Column >= 1);
    Check(!object.Name.empty() && !object.ClassName.empty());
    for (const auto& p : object.Properties) Check(p.Where.Line >= 1 && p.Where.Line <= lines && !p.Name.empty());
    for (const auto& child : object.Children) CheckTree(child, depth + 1, lines);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = Lines(text);
    try {
        CheckTree(ReadFormDescription(text, "fuzz.form"), 1, lines);
    } catch (const EFormError& e) {
        Check(e.Where().Line >= 1 && e.Where().Line <= lines && e.Where().Column >= 1);
        Check(!e.Message().empty());
    }
    return 0;
}
