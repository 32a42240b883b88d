// Configuration queries over the group lists, the partner instances and the
// monitor and CTQM settings.
#include "model/config_queries.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "model/config_state.h"
#include "platform/host_address.h"
#include "protocol/command_bodies.h"

namespace {

// Answers lookups over the circular group, device and instance lists, where meeting the head
// record again ends a walk. The general name lookups first try pointer identity on the linked list
// and then text on the main list, so which pointer a caller passes matters as much as its text.
// The partner functions choose an instance by its state and write a new state to all main-list
// entries with the same address, which keeps groups sharing a partner in step. CTQM mode and state
// consult the environment on each call for a known group.
bool ctqmdisabled() { return std::getenv("TULVM_CTQM_DISABLE") != nullptr; }

// Walks from the record after the embedded head until the head comes round again. An empty group's
// head points to itself, so match is not called and null answers.
template <typename F>
cfgdev* eachdev(cfggrp* g, F match) {
    for (cfgdev* d = g->devs.next; d != &g->devs; d = d->next)
        if (match(d)) return d;
    return nullptr;
}

// The first group of one list (link: &cfggrp::next for the main list,
// &cfggrp::lnext for the linked one) that match accepts.
template <typename F>
cfggrp* eachgrp(cfggrp* cfggrp::*link, F match) {
    // The head carries both pairs of links, so the member pointer alone decides which list is
    // walked.
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->*link; g != head; g = g->*link)
        if (match(g)) return g;
    return nullptr;
}

// The first device of the groups of one list that match accepts.
template <typename F>
cfgdev* listdev(cfggrp* cfggrp::*link, F match) {
    cfgdev* found = nullptr;
    // The group predicate stores the device it finds as a side effect. When no group has a match,
    // the last search has stored null, so found is right in that case too.
    eachgrp(link, [&](cfggrp* g) { return (found = eachdev(g, match)) != nullptr; });
    return found;
}

bool sameaddr(const cfg_sockaddr* a, const cfg_sockaddr* b) {
    if (a->hdr.family != b->hdr.family || a->hdr.port != b->hdr.port) return false;
    // Ports are compared as stored, without byte swapping. Any family other than DL_AF_INET is
    // compared as a 16-byte IPv6 address.
    if (a->hdr.family == DL_AF_INET)
        return std::memcmp(&a->in.sin_addr, &b->in.sin_addr, 4) == 0;
    return std::memcmp(&a->in6.sin6_addr, &b->in6.sin6_addr, 16) == 0;
}

}  // namespace

cfggrp* tulvmcfg_findgrp(const char* name, int list) {
    if (name == nullptr || (list != 0 && list != 1)) return nullptr;
    return eachgrp(list == 0 ? &cfggrp::next : &cfggrp::lnext,
                   [&](cfggrp* g) { return std::strcmp(g->name, name) == 0; });
}

cfggrp* tulvmcfg_grpbyname(const char* name) {
    if (name == nullptr) return nullptr;
    // This compares addresses, not characters. Comparing text here would make a linked group hide
    // the main-list group of the same name.
    if (cfggrp* g = eachgrp(&cfggrp::lnext, [&](cfggrp* x) { return x->name == name; })) return g;
    return tulvmcfg_findgrp(name, 0);
}

cfgdev* tulvmcfg_nextdev(const char* grpname, const cfgdev* dev) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr) return nullptr;
    // dev must belong to the named group: its next link is followed blindly, and only this group's
    // head is recognised as the end.
    cfgdev* d = dev != nullptr ? dev->next : g->devs.next;
    return d == &g->devs ? nullptr : d;
}

cfgdev* tulvmcfg_nextrep(const char* grpname, const cfgdev* dev) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr) return nullptr;
    cfgdev* d = dev != nullptr ? dev->cnext : g->devs.cnext;
    // A device outside the unit chain has a null cnext, which ends the walk just as the head does.
    return (d == nullptr || d == &g->devs) ? nullptr : d;
}

cfgdev* tulvmcfg_finddev_main(const char* name) {
    if (name == nullptr) return nullptr;
    return listdev(&cfggrp::next, [&](cfgdev* x) { return std::strcmp(x->name, name) == 0; });
}

cfgdev* tulvmcfg_finddev_linked(const char* name) {
    if (name == nullptr) return nullptr;
    return listdev(&cfggrp::lnext, [&](cfgdev* x) { return std::strcmp(x->name, name) == 0; });
}

cfgdev* tulvmcfg_finddev(const char* name) {
    if (name == nullptr) return nullptr;
    // As with groups, only the address of a linked device's own name field selects it; a copy of
    // the text goes on to the main list.
    if (cfgdev* d = listdev(&cfggrp::lnext, [&](cfgdev* x) { return x->name == name; })) return d;
    return tulvmcfg_finddev_main(name);
}

cfgdev* tulvmcfg_finddev_grp(const char* grpname, const char* name) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr || name == nullptr) return nullptr;
    return eachdev(g, [&](cfgdev* x) { return std::strcmp(x->name, name) == 0; });
}

const char* tulvmcfg_recgrpname(const cfgdev* dev) {
    if (dev == nullptr) return nullptr;
    // Matches the record's address, since several groups may hold devices of the same name.
    auto holds = [&](cfggrp* g) {
        return eachdev(g, [&](cfgdev* x) { return x == dev; }) != nullptr;
    };
    cfggrp* g = eachgrp(&cfggrp::next, holds);
    if (g == nullptr) g = eachgrp(&cfggrp::lnext, holds);
    return g != nullptr ? g->name : nullptr;
}

const char* tulvmcfg_devgrpname(const char* devname) {
    return tulvmcfg_recgrpname(tulvmcfg_finddev(devname));
}

const char* tulvmcfg_devname(const char* name) {
    cfgdev* d = tulvmcfg_finddev(name);
    return d != nullptr ? d->name : nullptr;
}

uint8_t* tulvmcfg_devldevinfo(const char* name) {
    cfgdev* d = tulvmcfg_finddev(name);
    return d != nullptr ? d->ldevinfo : nullptr;
}

int32_t cfgdev_uid(const cfgdev* dev) { return dev ? dev->uid : 0; }
int32_t cfgdev_port(const cfgdev* dev) { return dev ? dev->port : 0; }
int32_t cfgdev_targ(const cfgdev* dev) { return dev ? dev->targ : 0; }
int32_t cfgdev_lun(const cfgdev* dev) { return dev ? dev->lun : 0; }
int32_t cfgdev_mun(const cfgdev* dev) { return dev ? dev->mun : 0; }
uint8_t* cfgdev_ldevinfo(cfgdev* dev) { return dev ? dev->ldevinfo : nullptr; }
uint8_t* cfgdev_ldevinfo64(cfgdev* dev) { return dev ? dev->ldevinfo + 64 : nullptr; }
int32_t cfgdev_monval(const cfgdev* dev) {
    return dev ? static_cast<int32_t>(lb_getbe(dev->ldevinfo + 438, 2)) : 0;
}
// The last chain member points to the group's head, not to null, so a null cnext can only mean
// that the device is not in the chain.
int32_t cfgdev_isrep(const cfgdev* dev) { return dev && dev->cnext != nullptr ? 64 : 0; }
int32_t cfgdev_jnlflag(const cfgdev* dev) { return dev ? dev->jnlflag : 0; }
int32_t cfgdev_jnlno(const cfgdev* dev) { return dev ? dev->jnlno : 0; }
int32_t cfgdev_resv(const cfgdev* dev) { return dev ? dev->resv3 : 0; }

cfginst* tulvmcfg_nextinst(const char* grpname, const cfginst* inst, int mode) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr) return nullptr;
    cfginst* head = &g->insts;
    if (head->next == head) return nullptr;
    // This is the list head when inst is the last entry; the first sweep below then finds nothing
    // and the second starts over from the front.
    cfginst* after = inst != nullptr ? inst->next : head->next;
    if (mode != CFG_NXI_PLAIN) {
        // Both sweeps finish for free entries before entries in use are considered, so a free
        // entry anywhere beats a nearer one in use. With A in use, B free and C in use, a call
        // with inst B finds nothing free after B, then meets B again from the start and answers B
        // itself.
        for (int32_t want : {CFGINST_FREE, CFGINST_INUSE}) {
            for (cfginst* e = after; e != head; e = e->next)
                if (e->state == want) return e;
            for (cfginst* e = head->next; e != head; e = e->next)
                if (e->state == want) return e;
        }
    }
    // Reached in PLAIN mode, or when no entry is free or in use. With A and B both failed and inst
    // B, NEXT answers null and WRAP answers A.
    if (after == head) return mode == CFG_NXI_WRAP ? head->next : nullptr;
    return after;
}

cfginst* tulvnxhst(const char* grpname, const cfginst* inst) {
    return tulvmcfg_nextinst(grpname, inst, CFG_NXI_NEXT);
}

cfginst* tulvmcfg_nextinst_wrap(const char* grpname, const cfginst* inst) {
    return tulvmcfg_nextinst(grpname, inst, CFG_NXI_WRAP);
}

cfginst* tulvnxhstaddr(const char* grpname, const cfginst* inst) {
    return tulvmcfg_nextinst(grpname, inst, CFG_NXI_PLAIN);
}

int tulvmcfg_setinststat(const char* grpname, const cfg_sockaddr* addr, int32_t state) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr || addr == nullptr) return -1;
    cfginst* found = nullptr;
    for (cfginst* e = g->insts.next; e != &g->insts; e = e->next)
        if (sameaddr(&e->addr, addr)) {
            found = e;
            break;
        }
    if (found == nullptr) return -1;
    // The address is copied first: it may be the found entry's own.
    cfg_sockaddr key = *addr;
    // The found entry is set on its own because the named group may be on the linked list, which
    // the loop below does not walk.
    found->state = state;
    cfggrp* head = cfg_grphead();
    for (cfggrp* h = head->next; h != head; h = h->next)
        for (cfginst* e = h->insts.next; e != &h->insts; e = e->next)
            if (sameaddr(&e->addr, &key)) e->state = state;
    return 0;
}

cfginst* tulvmcfg_curinst(const char* grpname) { return tulvnxhst(grpname, nullptr); }

cfginst* tulvmcfg_switchinst(const char* grpname) {
    // A null start makes the search begin at the first entry, so the current instance is the first
    // free one, or without a free one the first in use.
    cfginst* c = tulvnxhst(grpname, nullptr);
    if (c == nullptr) return nullptr;
    // The current entry must be marked failed before the next is chosen, or the search could pick
    // it again as free or in use. With A and B in use, the first call fails A and takes B. The
    // second fails B, finds no free or used entry and wraps to A. A lone instance is failed and
    // then taken back into use.
    tulvmcfg_setinststat(grpname, &c->addr, CFGINST_FAILED);
    cfginst* n = tulvmcfg_nextinst_wrap(grpname, c);
    if (n == nullptr) return nullptr;
    tulvmcfg_setinststat(grpname, &n->addr, CFGINST_INUSE);
    return n;
}

int tulvmcfg_insttext(const cfg_sockaddr* addr, char* addrtext, int addrsz, char* svctext,
                      int svcsz) {
    // The outputs are emptied before addr is checked, so a caller that ignores the -1 still reads
    // terminated text. A null buffer or a size of 0 skips that output.
    if (addrtext != nullptr && addrsz > 0) addrtext[0] = '\0';
    if (svctext != nullptr && svcsz > 0) svctext[0] = '\0';
    if (addr == nullptr) return -1;
    if (addrtext != nullptr && addrsz > 0) {
        char buf[64] = {};
        if (addr->hdr.family == DL_AF_INET)
            inet_ntop(AF_INET, &addr->in.sin_addr, buf, sizeof buf);
        else if (dl_inet_ntop(DL_AF_INET6, &addr->in6.sin6_addr, buf, sizeof buf) == nullptr)
            buf[0] = '\0';
        std::snprintf(addrtext, static_cast<size_t>(addrsz), "%s", buf);
    }
    if (svctext != nullptr && svcsz > 0) {
        // getservbyport expects the port in network order, as it is stored, and the null protocol
        // accepts any. Its result lives in static storage, so the name is copied out at once.
        if (servent* s = getservbyport(addr->hdr.port, nullptr); s != nullptr)
            std::snprintf(svctext, static_cast<size_t>(svcsz), "%s", s->s_name);
        else
            std::snprintf(svctext, static_cast<size_t>(svcsz), "%d", ntohs(addr->hdr.port));
    }
    return 0;
}

const char* tulvmcfg_monip() { return tulvmcfg_st.mon.ipaddr; }
const char* tulvmcfg_monsvc() { return tulvmcfg_st.mon.service; }
int32_t tulvmcfg_monpoll() { return tulvmcfg_st.mon.poll; }
int32_t tulvmcfg_montimeout() { return tulvmcfg_st.mon.timeout; }
cfg_sockaddr* tulvmcfg_monaddr() { return &tulvmcfg_st.mon.addr; }

int32_t tulvmcfg_ctqmmode(const char* grpname) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr) return -1;
    return ctqmdisabled() ? 0 : g->ctqmmode;
}

int32_t tulvmcfg_ctqmintvl(const char* grpname) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    return g == nullptr ? -1 : g->ctqmintvl;
}

int32_t tulvmcfg_ctqmstate(const char* grpname) {
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr) return -1;
    // The multi-array mark shows only when no mode is in effect: a group with mode 2 and the mark
    // set answers 2, but 128 while the disable variable is set.
    if (ctqmdisabled() || g->ctqmmode == 0) return g->multi ? 128 : 0;
    return g->ctqmmode;
}
