// Entry of the command executable: started as twinhold, twinwatch, twinprobe,
// twinfresh, twinseize, twinshed or twindrain through its links.
#include "front/loop/command_loop.h"

int main(int argc, char** argv) {
    return ppevt_main(argc, argv);
}
