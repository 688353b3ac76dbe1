// Texts made of parts, for messages: Join({"expected ", what, ", found ", found}). One string,
// sized once, where a chain of + would make (and on a throw destroy) one at each step.
// Plain C++.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

std::string Join(std::initializer_list<std::string_view> parts);
std::wstring Join(std::initializer_list<std::wstring_view> parts);
