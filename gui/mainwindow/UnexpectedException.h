#pragma once
// The last word of an exception that nobody caught: the process cannot go on, so it says so
// (a box on the GUI thread; a line on standard error and in the system log from any other
// thread) and ends with exit code 255.

#include <string>

// The text shown, naming the support address.
std::string UnexpectedErrorText();

// Makes the handler the run time's terminate handler; the calling thread is the GUI thread.
void InstallUnexpectedExceptionHandler();

// The handler itself.
[[noreturn]] void UnexpectedExceptionHandler();
