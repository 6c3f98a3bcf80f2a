// The error trap: the non-local exit of the tools' long operations (a log
// scan, a collation extraction, an unload). The operation runs as a function
// under a trap frame; code anywhere below it raises the trap with a status,
// and control comes back to the frame's caller with that status. Raising
// throws an exception of a type private to error_trap.cpp that only
// RunUnderErrorTrap catches, so the destructors of the abandoned frames run
// on the way. An object is therefore owned either by an RAII local of the
// abandoned code or by a record of the frame's owner (freed after the trap
// returns), never by both. Every exported function that runs trapped work
// runs it under a trap of its own, so the exception never leaves the library.
#pragma once

using ErrorTrapFunction = void (*)(void* argument);

// Calls function(argument) under a new innermost frame: 0 when it returns,
// else the status it was raised with (a status of 0 arrives as 1). The
// previous frame is the innermost again on either path.
int RunUnderErrorTrap(ErrorTrapFunction function, void* argument);
// Non-zero while a frame exists.
int IsErrorTrapActive();
// Ends the innermost frame's function with the status. Only while a frame
// exists (callers test IsErrorTrapActive first): with none, it is a
// programming error and the process aborts. Never raise from a destructor or
// from code marked noexcept.
[[noreturn]] void RaiseErrorTrap(int status);
