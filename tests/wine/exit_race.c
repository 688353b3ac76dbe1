/* Wine 8 can end a process that has a second thread with a segmentation fault of its own: the
 * second thread takes the signal that stops it while the first is already in the C library's
 * exit(), finds its thread data gone, and faults; the exit code becomes 139. This program does
 * no more than that: it starts one thread that waits in the server, and returns from main.
 * tests/wine/exit_race runs it many times side by side and counts the exit codes. */
#include <windows.h>
#include <stdio.h>

static DWORD WINAPI Wait(void* event)
{
    WaitForSingleObject(event, INFINITE);
    return 0;
}

int main(void)
{
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE thread = CreateThread(NULL, 0, Wait, event, 0, NULL);
    printf("second thread %s\n", thread ? "started" : "not started");
    return 0;
}
