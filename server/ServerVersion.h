#pragma once

// The product's name and version as shown to administrators.
const char* GetProductName();
const char* GetProductVersion();
