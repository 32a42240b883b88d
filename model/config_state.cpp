// The reader's state record and the array side it calls (model/config_state.h).
#include "model/config_state.h"

tulvmcfg_state tulvmcfg_st;

void tulvmcfg_reset() {
    tulvmcfg_st = tulvmcfg_state{};
    tulvmcfg_st.cursect = CFG_SECT_INST;
    tulvmcfg_st.mon.poll = 1000;
    tulvmcfg_st.mon.timeout = 3000;
}

void tulvmcfg_setarrayops(const tulvmcfg_arrayops* ops) {
    tulvmcfg_st.ops = ops != nullptr ? *ops : tulvmcfg_arrayops{};
}

const tulvmcfg_arrayops& tulvmcfg_getarrayops() {
    return tulvmcfg_st.ops;
}

int tulvmcfg_reading() {
    return tulvmcfg_st.reading;
}
