/*
 * Returns the fixed product name and version strings shown to administrators.
 */
#include "ServerVersion.h"

const char* GetProductName() { return "Vintrell FTP Server"; }
const char* GetProductVersion() { return "0.1.0"; }
