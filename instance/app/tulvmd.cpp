// tulvmd: the replication manager instance. Started with no arguments; the
// instance number comes from TULVMINST, the configuration from TULVM_CONF.
#include "instance/instance_service.h"

int main() {
    if (tulvmd_start() < 0) return 1;
    return tulvmd_loop() < 0 ? 1 : 0;
}
