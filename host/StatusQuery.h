// The status query behind the main form's button.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// What a click does: loads Vostrel.dll, asks it for its status, hands the message to show, and
// releases the library. Nothing is shown when the library or its export is missing.
void QueryStatusOnce(void (*show)(const std::wstring& message));

// A click that comes while a click is still in the library (in its own message loop, or waiting
// for its helper) is not started inside it: a beep, and a sentence for the first click's report.
// Whether this one is refused.
bool RefusedInsideAClick();

// The windows that a query must leave as they were: the main form's and its controls', or none
// before it has a window. Defined with the form.
std::vector<HWND> QueryingWindows();
