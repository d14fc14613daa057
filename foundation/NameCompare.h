#pragma once
// Case-insensitive comparison of user and virtual-directory names. Names are UTF-8; letters
// outside ASCII fold too ("JÜRGEN" equals "jürgen"). A byte that is not part of valid UTF-8
// compares only with the same byte.

#include <string>
#include <string_view>

// The name in a form where two names that differ only in letter case are equal.
std::string FoldNameCase(std::string_view name);

// True when the names differ at most in letter case.
bool NamesEqualIgnoringCase(std::string_view first, std::string_view second);
