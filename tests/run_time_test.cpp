// The C++ run time as the component library's programs link it: the standard library's errors
// are thrown as their standard classes, with the library's own formatted text.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Classes.h"

namespace {

// The standard class that caught what the call threw, and its text.
struct Caught {
    std::string type;
    std::string text;
};

Caught Call(void (*call)())
{
    try {
        call();
    } catch (const std::out_of_range& e) {
        return {"std::out_of_range", e.what()};
    } catch (const std::length_error& e) {
        return {"std::length_error", e.what()};
    } catch (const std::invalid_argument& e) {
        return {"std::invalid_argument", e.what()};
    } catch (const std::exception& e) {
        return {"another std::exception", e.what()};
    } catch (...) {
        return {"not a std::exception", ""};
    }
    return {"nothing", ""};
}

TEST(RunTime, StandardLibraryErrorsAreCaughtAsTheirStandardClassWithTheirText)
{
    static const struct {
        const char* what;
        void (*call)();
        const char* type;
        const char* text;
    } cases[] = {
        {"std::string().at(1)", [] { (void)std::string().at(1); }, "std::out_of_range",
         "basic_string::at: __n (which is 1) >= this->size() (which is 0)"},
        {"std::vector<int>(2).at(5)", [] { (void)std::vector<int>(2).at(5); }, "std::out_of_range",
         "vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)"},
        {"std::string(\"abc\").substr(4)", [] { (void)std::string("abc").substr(4); }, "std::out_of_range",
         "basic_string::substr: __pos (which is 4) > this->size() (which is 3)"},
        {"std::string().reserve(max_size() + 1)", [] { std::string().reserve(std::string().max_size() + 1); },
         "std::length_error", "basic_string::_M_create"},
        {"std::stoi(\"x\")", [] { (void)std::stoi("x"); }, "std::invalid_argument", "stoi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Caught caught = Call(c.call);
        EXPECT_EQ(caught.type, c.type);
        EXPECT_EQ(caught.text, c.text);
    }
}

// Beside the component library's own: its exceptions are std::exception too, and keep their text.
TEST(RunTime, ComponentLibraryExceptionIsAStandardExceptionWithItsText)
{
    Caught caught = Call([] { throw Exception(L"Fehler: \u00e4"); });
    EXPECT_EQ(caught.type, "another std::exception");
    EXPECT_EQ(caught.text, "Fehler: \xc3\xa4");
}

}  // namespace
