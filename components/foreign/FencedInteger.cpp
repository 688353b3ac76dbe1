#include "FencedInteger.h"

#include "Classes.h"

namespace {
constexpr uintptr_t PageSize = 4096;  // the smallest page of 32-bit x86 Windows
TFencedInteger* fenced = nullptr;     // made and used on one thread
}  // namespace

TFencedInteger::TFencedInteger()
    : pages_(VirtualAlloc(nullptr, 2 * PageSize, MEM_RESERVE, PAGE_NOACCESS)), integer_(nullptr), next_(fenced)
{
    if (!pages_) throw EOSError(L"VirtualAlloc");
    if (!VirtualAlloc(pages_, PageSize, MEM_COMMIT, PAGE_READWRITE)) {
        EOSError error(L"VirtualAlloc");
        VirtualFree(pages_, 0, MEM_RELEASE);
        throw error;
    }
    integer_ = reinterpret_cast<int32_t*>(static_cast<char*>(pages_) + PageSize) - 1;
    fenced = this;
}

TFencedInteger::~TFencedInteger()
{
    TFencedInteger** link = &fenced;
    while (*link != this) link = &(*link)->next_;
    *link = next_;
    VirtualFree(pages_, 0, MEM_RELEASE);
}

bool TFencedInteger::IsFence(const void* address)
{
    for (const TFencedInteger* f = fenced; f; f = f->next_)
        if (reinterpret_cast<uintptr_t>(address) - (reinterpret_cast<uintptr_t>(f->pages_) + PageSize) < PageSize)
            return true;
    return false;
}
