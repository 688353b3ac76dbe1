// Two pieces of the run time that Kestova.exe, and it alone, has of its own: each saves the program
// bytes that it would never use, and a mistake in either cannot pass unseen (a failing link, a
// stop at start). Nothing else of the run time is replaced; the test programs and tools link it
// as it is.
#include <cstdint>
#include <cstdlib>

// NOLINTBEGIN(bugprone-reserved-identifier): the names are the run time's and the linker's.

// std::terminate's default handler. The run time's prints the exception's demangled type to a
// console, which a GUI program does not have, and brings a C++ demangler and the C library's
// formatted output into the program for it (75 KB of Kestova.exe). Should the run time's own be
// linked all the same, the link fails on the name defined twice.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
}  // namespace __gnu_cxx

// The start-up's relocator of auto-imported data; the run time's, with its page protection and
// its error report, is 2.5 KB of Kestova.exe. The program is linked with
// --disable-runtime-pseudo-reloc, so its list is empty and there is nothing to do. Empty is what
// the run time's own relocator takes for it: fewer than 8 bytes (GNU ld writes none, lld one), or
// only the header of a list of the second kind (0, 0, version 1). Should the linker ever make a
// relocation all the same, the program stops at once rather than run with a wrong address.
extern "C" const char __RUNTIME_PSEUDO_RELOC_LIST__, __RUNTIME_PSEUDO_RELOC_LIST_END__;

namespace {
// The address as a number that the optimiser cannot reason about: two symbols that the linker
// puts at one place are distinct objects to the compiler, which would take them as unequal.
uintptr_t LinkedAddress(const char& symbol)
{
    auto address = reinterpret_cast<uintptr_t>(&symbol);
    asm("" : "+r"(address));
    return address;
}
}  // namespace

extern "C" void _pei386_runtime_relocator()
{
    const uintptr_t start = LinkedAddress(__RUNTIME_PSEUDO_RELOC_LIST__);
    const uintptr_t size = LinkedAddress(__RUNTIME_PSEUDO_RELOC_LIST_END__) - start;
    const auto* header = reinterpret_cast<const uint32_t*>(start);
    if (size >= 8 && !(size == 12 && header[0] == 0 && header[1] == 0 && header[2] == 1)) std::abort();
}
// NOLINTEND(bugprone-reserved-identifier)
