// The C++ library's error paths (std::__throw_length_error and its kin), defined here in place
// of the library's own. Those throw std::length_error and the other std::logic_error and
// std::runtime_error classes, whose reference-counted strings bring some 80 KB of string code
// into every program. These throw one small exception class that carries the same text; the
// allocation and cast errors stay the standard ones. Every one of the library's functions is
// defined, so that its own object file is never linked beside these.
#include <new>
#include <typeinfo>

#include "Classes.h"

namespace {
// What the library would have said; std::exception, as any handler of ours expects.
class EStandardLibraryError : public std::exception {
public:
    explicit EStandardLibraryError(const char* message) : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};
}  // namespace

namespace std {
void __throw_bad_alloc()
{
    throw bad_alloc();
}
void __throw_bad_array_new_length()
{
    throw bad_array_new_length();
}
void __throw_bad_cast()
{
    throw bad_cast();
}
void __throw_bad_typeid()
{
    throw bad_typeid();
}
void __throw_bad_exception()
{
    throw bad_exception();
}
void __throw_logic_error(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_domain_error(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_invalid_argument(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_length_error(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_out_of_range(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_out_of_range_fmt(const char* s, ...)
{
    throw EStandardLibraryError(s);
}
void __throw_runtime_error(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_range_error(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_overflow_error(const char* s)
{
    throw EStandardLibraryError(s);
}
void __throw_underflow_error(const char* s)
{
    throw EStandardLibraryError(s);
}
}  // namespace std
