// The status query behind the main form's button.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// What a click does: loads Vostrel.dll, asks it for its status, hands the message to show, and
// releases the library. Nothing is shown when the library or its export is missing.
void QueryStatusOnce(void (*show)(const std::wstring& message));

// The windows that a query must leave as they were: the main form's and its controls', or none
// before it has a window. Defined with the form.
std::vector<HWND> QueryingWindows();
