// What a process uses, as Windows tells it and, under Wine, as the host tells of the process
// behind it (Wine reads 0 for the handle count and private bytes).
#pragma once

#include <windows.h>

#include <string>

#include "Driver.h"

namespace driver {

struct Usage {
    DWORD Handles = 0;
    SIZE_T PrivateBytes = 0, WorkingSet = 0, PeakWorkingSet = 0;
    // Under Wine: the host process's private data, resident memory and open files; -1 elsewhere.
    long long VmDataKb = -1, VmRssKb = -1, OpenFiles = -1;
    // GDI and USER objects as Windows counts them; 0 where GetGuiResources is a stub (Wine).
    DWORD GdiObjects = 0, UserObjects = 0;
    // The process's windows, top-level (shown or not) and every child, counted by enumeration.
    long long Windows = -1;
    // Under Wine, the entries in use of the process's own GDI handle table; -1 where there is none.
    long long GdiTableObjects = -1;
    const char* GdiTableFrom = "";  // which of its PEBs pointed to that table
};

// Under Wine, the host process of a program started from within folder (a driver::Sandbox's
// Dir(), which no other run's program is started from); 0 where there is no /proc (Windows itself).
int UnixProcessOf(const std::wstring& folder);
Usage Measure(const Process& p, int unixPid);
std::string Describe(const Usage& u);

}  // namespace driver
