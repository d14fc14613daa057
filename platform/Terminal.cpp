/*
 * Reports whether standard input is a terminal; if isatty fails, the answer is no.
 */
#include "platform/Terminal.h"

#include <unistd.h>

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
