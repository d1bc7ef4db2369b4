#pragma once

// A fault while the script engine runs a template is the template's doing:
// the engine writes past the end of its own script stack on some input
// (JSON.parse of a long enough array), recurses past the thread's stack,
// or aborts. Within a Scope the worker then ends at once with ExitCode, as
// it does past its memory bound, instead of dying of the signal; outside
// one a fault is the worker's own and ends it as it would have.
class EngineFaultExit
{
public:
    static constexpr int ExitCode = 5;

    // Installs the handlers, on a stack of their own for the calling
    // thread (the one that runs the engine); false when refused.
    static bool install();

    // The engine runs template code while one exists.
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };
};
