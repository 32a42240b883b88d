// Instance number, instance id and domain number: read from the environment
// on first use and cached for the process.
#include "platform/instance_number.h"

#include <cctype>
#include <cstdlib>

namespace {

enum instflag : int { INST_UNREAD = -1, INST_UNSET = 0, INST_SET = 1 };

struct tulvinst_rec {
    int32_t inst = -1;
    int flag = INST_UNREAD;
    int32_t instid = -1;
    int32_t dom = -1;
};
tulvinst_rec st;

// Leading decimal digits (an optional sign first); no digit gives 0. A value
// beyond 32 bits saturates rather than wrapping into an unrelated number.
int32_t leadnum(const char* s) {
    while (isspace(static_cast<unsigned char>(*s))) ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = (*s++ == '-');
    int64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + (*s++ - '0');
        if (v > INT32_MAX) { v = INT32_MAX; while (isdigit(static_cast<unsigned char>(*s))) ++s; }
    }
    return static_cast<int32_t>(neg ? -v : v);
}

void readinst() {
    const char* v = getenv("TULVMINST");
    if (v) {
        st.inst = leadnum(v);
        st.flag = INST_SET;
    } else {
        st.inst = -1;
        st.flag = INST_UNSET;
    }
}

}  // namespace

int32_t get_tulvminst(int) {
    if (st.flag == INST_UNREAD) readinst();
    return st.inst;
}

bool chk_tulvminst() {
    if (st.flag == INST_UNREAD) readinst();
    return st.flag == INST_SET;
}

void set_tulvminst(int32_t n) {
    st.inst = n;
    st.flag = n == -1 ? INST_UNSET : INST_SET;
}

int32_t get_tulvminstid() {
    if (st.instid != -1) return st.instid;
    return static_cast<int16_t>(get_tulvminst());
}

void set_tulvminstid(int32_t id) { st.instid = id; }

int32_t get_tulvmdom() {
    if (st.dom >= 0) return st.dom;
    const char* v = getenv("TULVMDOM");
    int32_t d = v ? leadnum(v) : 0;
    if (d >= 0) st.dom = d;
    return d;
}

void tulvinst_reset() { st = tulvinst_rec{}; }
