#include "monitor/client_check.h"

#include <unistd.h>

#include <cstring>

#include "transport/local_endpoint.h"

int mon_clientpid(const cm_msghdr* req) {
    const char* p = req->sender.path;
    const size_t n = strnlen(p, sizeof req->sender.path);
    size_t at = n;
    while (at > 0 && p[at - 1] != '_') --at;
    if (at == 0) return 0;
    int pid = 0;
    for (size_t i = at; i < n && p[i] >= '0' && p[i] <= '9' && pid < 100000000; ++i)
        pid = pid * 10 + (p[i] - '0');
    return pid;
}

int mon_clientgone(const cm_msghdr* req) {
    // The stored header holds a copy: terminate it before it is used as a path.
    cm_addr a = req->sender;
    a.path[sizeof a.path - 1] = '\0';
    int once = 1;  // nothing to report: a command that ended is no error
    return scmcchkpipe(&a, 1, &once) != 0 ? 1 : 0;
}

int mon_sharetake(mon_share* s, int size, uid_t uid) {
    if (uid == 0 || uid == geteuid()) return 0;
    if (s->others >= size - size / MON_SHARERESERVE) return -1;
    ++s->others;
    return 1;
}

void mon_sharegive(mon_share* s, int taken) {
    if (taken > 0 && s->others > 0) --s->others;
}
