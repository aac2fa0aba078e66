// Where the benchmark script clicks in the player window, from the window's own layout:
//   bench_layout load|play|pause|previous|repeat    -> "X Y" in the window's pixels

#include "shell/PlayformLayout.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace PlayformLayout;
    struct Place
    {
        const char* name;
        QPoint at;
    };
    const Place places[] = {
        {"load", LoadClick},         {"play", PlayClick},     {"pause", PauseClick},
        {"previous", PreviousClick}, {"repeat", RepeatClick},
    };
    for (const Place& place : places) {
        if (argc == 2 && std::strcmp(argv[1], place.name) == 0) {
            std::printf("%d %d\n", place.at.x(), place.at.y());
            return 0;
        }
    }
    std::fprintf(stderr, "usage: bench_layout load|play|pause|previous|repeat\n");
    return 2;
}
