#pragma once
// Whole-file reads and writes for tests that set up or check files byte by byte.

#include <filesystem>
#include <string>

// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

// Replaces the file's contents with bytes (creating it).
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
