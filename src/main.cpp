#include <cstdio>
#include <cstdlib>

#include "Program.h"

int main(int argc, char** argv) {
    const int exitCode = TessalineQuillmere::Program::Main(argc, argv);
    // Ends without running static destructors, as the start-up's own exits do: thread-pool
    // work that is still running (a download, a generation) neither holds the process nor
    // meets torn-down state. The log is written line by line; only the streams need flushing.
    std::fflush(nullptr);
    std::quick_exit(exitCode);
}
