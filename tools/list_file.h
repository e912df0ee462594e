// Reading a list from a local file, as a server would send its bytes.
#pragma once

#include <string>
#include <vector>

// Reads the whole file at path into bytes, followed by one NUL that is not counted in
// *length. False with the system's reason in *failure when it cannot be read (missing, a
// directory, no permission).
bool ReadListFile(const char* path, std::vector<char>* bytes, size_t* length, std::string* failure);
