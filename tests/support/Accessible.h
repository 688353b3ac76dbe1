// What a screen reader reads from a window of another process, through Microsoft Active
// Accessibility (oleacc): names and roles, as the system's proxies give them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace driver {

struct AccessibleItem {
    long Role = 0;  // ROLE_SYSTEM_xxx; 0 if none could be read
    std::wstring Name;
    bool operator==(const AccessibleItem&) const = default;
};

// The client object of a window: for a dialog, its role and its name, the caption.
AccessibleItem AccessibleClient(HWND window);
// The visible items one level inside the window's client area, in the order a screen reader
// walks them: for a child window, the role and name of its client object.
std::vector<AccessibleItem> AccessibleChildren(HWND window);
// "push button", "static text", ...: the role as oleacc names it, for messages.
std::wstring RoleName(long role);

}  // namespace driver
