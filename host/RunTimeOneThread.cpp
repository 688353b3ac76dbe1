// Two pieces of the run time, replaced in Kestova.exe alone for their size (about 5 KB); the
// test programs, which run threads, keep the run time's own.
#include <cstdint>
#include <cstdlib>

// The start-up's relocator of auto-imported data. The program is linked with
// --disable-runtime-pseudo-reloc, so its list is empty and there is nothing to do. Empty is what
// the run time's own relocator takes for it: fewer than 8 bytes (GNU ld writes none, lld one), or
// only the header of a list of the second kind (0, 0, version 1). Should the linker ever make a
// relocation all the same, the program stops at once rather than run with a wrong address.
// NOLINTBEGIN(bugprone-reserved-identifier): the names are the run time's and the linker's.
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

// The C++ run time's record of the exceptions being handled, one per thread. Kestova runs all of
// its code on one thread, so one record does, without the emulated thread-local storage and its
// locks that the run time keeps it in.
namespace __cxxabiv1 {
struct __cxa_eh_globals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept
{
    static __cxa_eh_globals globals;
    return &globals;
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept
{
    return __cxa_get_globals();
}
}  // namespace __cxxabiv1
// NOLINTEND(bugprone-reserved-identifier)
