// ini_tool: a command-line front of MInfIniFileIO, for tests that run it as another user.
//   ini_tool write FILE SECTION KEY VALUE  exit 0; on a failure exit 3, "number: description"
//                                          on standard error
//   ini_tool read FILE SECTION KEY         the value and a line end on standard output
#include "common/Error.h"
#include "common/MInfIniFileIO.h"

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    try {
        if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
            MInfIniFileIO::WriteIniFile(argv[2], argv[3], argv[4], argv[5]);
            return 0;
        }
        if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
            std::cout << MInfIniFileIO::ReadIniFile(argv[2], argv[3], argv[4]) << '\n';
            return 0;
        }
    } catch (const RuntimeError& e) {
        std::cerr << e.number << ": " << e.description << '\n';
        return 3;
    }
    std::cerr << "usage: ini_tool write FILE SECTION KEY VALUE | read FILE SECTION KEY\n";
    return 2;
}
