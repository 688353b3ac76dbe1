// Whether code that the program did not build is running on this thread: the load of a foreign
// library (its start-up), a call into it, and its release (its shutdown) mark themselves here, so
// that the program's own code called back from there can tell a request of the foreign code's
// from one of its own.
#pragma once

// Foreign code runs on this thread while one of these lives (they nest).
class TForeignCodeScope {
public:
    TForeignCodeScope() noexcept;
    ~TForeignCodeScope();
    TForeignCodeScope(const TForeignCodeScope&) = delete;
    TForeignCodeScope& operator=(const TForeignCodeScope&) = delete;
};

bool ForeignCodeRunning() noexcept;
