/*
 * Adds up the lengths of the parts and reserves once, so that appending them never reallocates;
 * one template serves both the narrow and the wide overload.
 */
#include "Join.h"

namespace {
template <class Char>
std::basic_string<Char> JoinParts(std::initializer_list<std::basic_string_view<Char>> parts)
{
    size_t size = 0;
    for (auto part : parts) size += part.size();
    std::basic_string<Char> text;
    text.reserve(size);
    for (auto part : parts) text += part;
    return text;
}
}  // namespace

std::string Join(std::initializer_list<std::string_view> parts)
{
    return JoinParts(parts);
}

std::wstring Join(std::initializer_list<std::wstring_view> parts)
{
    return JoinParts(parts);
}
