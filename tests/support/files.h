// Reading back what the code under test wrote:
//
//   EXPECT_NE(files_slurp(root.path("TULVM/log/x.txt")).find("text"), std::string::npos);
//   EXPECT_FALSE(files_exists(link));   // lstat: a dangling link still exists
#pragma once

#include <string>

// The whole content of the file at path; "" when it cannot be read.
std::string files_slurp(const std::string& path);

// True when path names anything (lstat: a symbolic link counts itself).
bool files_exists(const std::string& path);

// The absolute path as a path relative to the working directory (through
// "../" up to /): the way a relative setting reaches it.
std::string files_fromcwd(const std::string& path);
