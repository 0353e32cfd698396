// The converter program: the files named on the command line are queued.
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/win32/module.h"

int main(int argc, char** argv) {
    CloseOnSignals();
    std::string commandLine = JoinArguments(argc, argv);
    SetCommandLineFiles(std::vector<std::string>(argv + 1, argv + argc));
    return WinMain(GetModuleHandleA(nullptr), commandLine.data());
}
