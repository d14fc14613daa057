#pragma once
// Whether a person may be asked: questions are put only on a terminal, never to a pipe or a
// service manager.

// Standard input is a terminal.
bool StandardInputIsTerminal();
